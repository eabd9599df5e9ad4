export * from "./modes";
export * from "./approvalQueue";
export * from "./modeSuggestion";
export * from "./externalRead";
