// Build: relative asset addresses (the shell serves the files from its own
// embedded table under any origin), no inline scripts (the pages' security
// policy allows only their own script files), nothing fetched at run time.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

// Background workers have no document: packages with a browser build that
// needs one take their plain build there.
const workerBuilds: Record<string, string> = {
  "decode-named-character-reference": fileURLToPath(
    new URL("./node_modules/decode-named-character-reference/index.js", import.meta.url),
  ),
};

export default defineConfig({
  base: "./",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: {
      polyfill: false,
      // A lazy chunk's scripts come with its import from the shell's own
      // table; a preload link per script costs the page's main thread more
      // than the wait it saves. Its style sheets still load before it runs.
      resolveDependencies: (_file, dependencies, { hostType }) =>
        hostType === "html" ? dependencies : dependencies.filter((dependency) => dependency.endsWith(".css")),
    },
    sourcemap: false,
    rollupOptions: {
      // The primitives library marks its modules "use client" for server
      // renderers; a plain bundle has no use for it.
      onwarn(warning, warn) {
        if (warning.code === "MODULE_LEVEL_DIRECTIVE") return;
        warn(warning);
      },
    },
  },
  worker: {
    plugins: () => [
      {
        name: "worker-builds",
        enforce: "pre",
        resolveId: (source: string) => workerBuilds[source] ?? null,
      },
    ],
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "scripts/**/*.test.mjs"],
    restoreMocks: true,
    // Time limits catch hangs, not slowness: a loaded machine renders slowly.
    testTimeout: 30000,
    setupFiles: ["src/testSetup.ts"],
  },
});
