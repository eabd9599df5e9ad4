// The palette benchmark's entry (src/frame/testing/paletteBenchEntry.ts) as
// one classic script in bench/ui/.build/, minified like the shipped bundle;
// the interface's own build never includes it.
import { defineConfig } from "vite";

export default defineConfig({
  define: { "process.env.NODE_ENV": JSON.stringify("production") },
  build: {
    outDir: "../bench/ui/.build",
    emptyOutDir: true,
    sourcemap: false,
    cssCodeSplit: false,
    lib: {
      entry: "src/frame/testing/paletteBenchEntry.ts",
      formats: ["iife"],
      name: "tovranePaletteBench",
      fileName: () => "palette-bench.js",
    },
    rollupOptions: {
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
});
