export * from "./modes";
export * from "./credentialAccess";
export * from "./approvalQueue";
export * from "./modeSuggestion";
export * from "./externalRead";
