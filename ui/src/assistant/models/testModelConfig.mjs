// Test support: a resolved model configuration with every capability on and
// the plain protocol settings, for the client, agent and end-to-end tests
// and the benchmarks. Types: testModelConfig.d.mts.

/** The configuration with `overrides` on top (a local engine unless they say otherwise). */
export const testModelConfig = (overrides = {}) => ({
  provider: "local",
  model: "test-model",
  apiKey: "",
  toolMode: "native",
  protocolMode: "auto",
  allowTextToolFallback: false,
  maxProtocolRepairs: 4,
  operatingMode: "ask",
  capabilities: { canWriteFiles: true, canDeleteFiles: true, canExecuteCommands: true },
  reasoningEffort: "off",
  supportsImages: false,
  ...overrides,
});
