// The one internal of the editor library the host reaches: starting its
// services before the first model (see monacoHost.ts).
declare module "monaco-editor/esm/vs/editor/standalone/browser/standaloneServices.js" {
  export const StandaloneServices: {
    initialize(overrides: Record<string, unknown>): unknown;
  };
}
