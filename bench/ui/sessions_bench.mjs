// Chat session save benchmark, Playwright on the test entry behind the real
// binary: a 2,000-message chat (user turns, answers, tool activities with
// large arguments) saved through the session store (persisted form and JSON
// in the worker, the write through the shell's file service) while a
// zero-delay timer loop measures the longest main-thread gap. For contrast,
// the same serialisation on the page's own thread.
//
//   npm --prefix ui run build:e2e && node bench/ui/sessions_bench.mjs   (after `make build`)
//
// Aim: no main-thread task over 16 ms during a save.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const MESSAGES = 2000;
const ROUNDS = 5;

const { door, browser } = await openBenchDoor();
try {
  const page = await openInvokePage(browser, door);
  const result = await page.evaluate(
    async ({ project, messages, rounds }) => {
      const S = window.tovraneSessions;
      const words = "the quick brown fox jumps over the lazy dog while the build keeps running ".repeat(12);
      const session = {
        id: S.newSessionId(),
        title: "Benchmark",
        updatedAt: new Date().toISOString(),
        messages: Array.from({ length: messages }, (_, index) => {
          const timestamp = new Date(Date.UTC(2026, 0, 1, 0, 0, index)).toISOString();
          if (index % 4 === 2)
            return {
              id: `m${index}`,
              role: "activity",
              content: "Calling write_file",
              timestamp,
              metadata: { tool: "write_file", args: { path: `src/file${index}.ts`, content: words.repeat(4) } },
            };
          return { id: `m${index}`, role: index % 4 === 0 ? "user" : "assistant", content: `${index}: ${words}`, timestamp };
        }),
        backgroundTasks: [],
      };
      const store = S.createSessionStore({ project, debounceMs: 0, activeModel: () => undefined, readiness: () => "none" });
      await store.load();
      store.update(store.getState().currentId, () => session);
      store.setCurrent(session.id);
      await store.flush();

      const gapsDuring = async (work) => {
        let longest = 0;
        let last = performance.now();
        let running = true;
        const tick = () => {
          const now = performance.now();
          longest = Math.max(longest, now - last);
          last = now;
          if (running) setTimeout(tick, 0);
        };
        setTimeout(tick, 0);
        await new Promise((resolve) => setTimeout(resolve, 50));
        longest = 0;
        const started = performance.now();
        await work();
        const totalMs = performance.now() - started;
        await new Promise((resolve) => setTimeout(resolve, 20));
        running = false;
        return { totalMs, longestGapMs: longest };
      };

      // What the machine itself allows: the same loop while nothing runs.
      const idle = await gapsDuring(() => new Promise((resolve) => setTimeout(resolve, 1000)));
      const saves = [];
      for (let round = 0; round < rounds; round += 1) {
        saves.push(
          await gapsDuring(async () => {
            store.putMessage(session.id, { id: `extra${round}`, role: "user", content: "one more", timestamp: new Date().toISOString() });
            await store.flush();
          }),
        );
      }
      const file = await new S.SessionFiles(project).pathOf(session.id);
      const bytes = (await window.tovraneInvokeLayer.statPath(file)).size;
      const onPage = performance.now();
      JSON.stringify(S.persistSession(store.current()));
      const onPageMs = performance.now() - onPage;
      return { saves, bytes, onPageMs, idleGapMs: idle.longestGapMs };
    },
    { project: door.project, messages: MESSAGES, rounds: ROUNDS },
  );
  const worst = Math.max(...result.saves.map((save) => save.longestGapMs));
  const median = result.saves.map((save) => save.totalMs).sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
  console.log(`session save, ${MESSAGES} messages (${(result.bytes / 1e6).toFixed(1)} MB on disk), ${ROUNDS} saves:`);
  console.log(`  median save ${median.toFixed(0)} ms; longest main-thread gap ${worst.toFixed(1)} ms (aim under 16 ms)`);
  console.log(`  per save: ${result.saves.map((save) => `${save.totalMs.toFixed(0)} ms / gap ${save.longestGapMs.toFixed(1)} ms`).join("; ")}`);
  console.log(`  longest gap of the same loop with nothing running: ${result.idleGapMs.toFixed(1)} ms`);
  console.log(`  the same serialisation on the page's thread alone: ${result.onPageMs.toFixed(1)} ms`);
} finally {
  await closeBenchDoor({ door, browser });
}
