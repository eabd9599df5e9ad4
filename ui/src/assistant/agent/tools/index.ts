export * from "./registry";
export * from "./caches";
export * from "./observation";
export * from "./offer";
export * from "./dispatch";
