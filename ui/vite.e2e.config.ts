// The end-to-end tests' page entry (src/testing/pageEntry.ts) as one
// classic script in e2e/.build/; the interface's own build never includes it.
import { defineConfig } from "vite";

export default defineConfig({
  // Library mode leaves this to the host; the page has no `process`.
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: "../e2e/.build",
    emptyOutDir: true,
    sourcemap: false,
    minify: false,
    lib: {
      entry: "src/testing/pageEntry.ts",
      formats: ["iife"],
      name: "tovraneInvokeLayerEntry",
      fileName: () => "invoke-layer.js",
    },
    rollupOptions: {
      // The PDF library's Node-only branch names import.meta; a browser never takes it.
      onwarn(warning, warn) {
        if (warning.code === "EMPTY_IMPORT_META") return;
        warn(warning);
      },
    },
  },
});
