// The chat view's cost, Playwright on the test entry behind the real binary:
// the shipped view over a controller double.
//
//   npm --prefix ui run build:e2e && node bench/ui/chat_bench.mjs   (after `make build`)
//
// A 2,000-message session (answers in Markdown with code blocks, tool
// activity) opens, then is scrolled from the end to the start and back by
// 120 px per frame: aim, no frame over 16 ms. Then an answer streams in at
// 200 tokens a second for 10 seconds, each token a new snapshot of the
// controller: aim, no main-thread task over 50 ms.
//
// Beside wall times, each phase reports the page's main-thread CPU time (the
// browser's task, script, style and layout durations in thread time) and its
// layout count, which a loaded machine inflates far less.

import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";

const MESSAGES = 2000;
const TOKENS_PER_SECOND = 200;
const STREAM_SECONDS = 10;

const { door, browser } = await openBenchDoor();

try {
  const page = await openInvokePage(browser, door);
  await page.setViewportSize({ width: 1280, height: 900 });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const metrics = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map(({ name, value }) => [name, value]));
  const phase = (before, after) => ({
    task: (after.TaskDuration - before.TaskDuration) * 1000,
    script: (after.ScriptDuration - before.ScriptDuration) * 1000,
    styleLayout: (after.RecalcStyleDuration - before.RecalcStyleDuration + after.LayoutDuration - before.LayoutDuration) * 1000,
    layouts: after.LayoutCount - before.LayoutCount,
  });
  const atStart = await metrics();
  const opened = await page.evaluate((count) => {
    const at = Date.UTC(2026, 0, 1);
    const messages = [];
    for (let index = 0; index < count; index += 1) {
      const timestamp = new Date(at + index * 1000).toISOString();
      const id = `m${index}`;
      if (index % 4 === 0) messages.push({ id, role: "user", content: `Question ${index}: why does the build fail on step ${index}?`, timestamp });
      else if (index % 4 === 1)
        messages.push({ id, role: "activity", content: "Calling read_file", timestamp, metadata: { type: "tool-call", tool: "read_file", args: { path: `src/module${index}.ts` }, result: "file text ".repeat(40) } });
      else if (index % 4 === 2)
        messages.push({ id, role: "activity", content: "Calling search_code", timestamp, metadata: { type: "tool-call", tool: "search_code", args: { query: `symbol${index}` }, result: "3 hits" } });
      else
        messages.push({
          id,
          role: "assistant",
          timestamp,
          content: `The step **${index}** fails because the import is missing.\n\n- check the path\n- rebuild\n\n\`\`\`ts\nimport { build } from "./build";\nexport const step${index} = () => build(${index});\n\`\`\`\n\nThat fixes it.`,
        });
    }
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longTasks.push(entry.duration);
    }).observe({ type: "longtask" });
    const started = performance.now();
    window.__chat = window.tovraneChatView.mount(messages);
    window.__messages = messages;
    return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now() - started))));
  }, MESSAGES);

  const afterOpen = await metrics();
  const scrolling = await page.evaluate(async () => {
    const list = window.__chat.list();
    const frames = [];
    const step = 120;
    await new Promise((resolve) => setTimeout(resolve, 500));
    window.__longTasks = [];
    let last = performance.now();
    const frame = () => new Promise((resolve) => requestAnimationFrame((now) => resolve(now)));
    const run = async (direction) => {
      for (;;) {
        const before = list.scrollTop;
        list.scrollTop = before + direction * step;
        const now = await frame();
        frames.push(now - last);
        last = now;
        if (list.scrollTop === before) return;
      }
    };
    await run(-1);
    await run(1);
    frames.shift();
    frames.sort((a, b) => a - b);
    return {
      frames: frames.length,
      over16: frames.filter((ms) => ms > 16.7 + 1).length,
      p95: frames[Math.floor(frames.length * 0.95)],
      worst: frames[frames.length - 1],
      longTasks: [...window.__longTasks],
    };
  });

  const afterScroll = await metrics();
  const streaming = await page.evaluate(
    async ({ rate, seconds }) => {
      window.__longTasks = [];
      const base = window.__messages;
      const words = "The answer grows word by word with `code`, **bold** text and a list:\n\n- one\n- two\n\n".split(/(?<= )/);
      let text = "";
      const started = performance.now();
      const total = rate * seconds;
      for (let token = 0; token < total; token += 1) {
        text += words[token % words.length];
        if (token % 400 === 399) text += "\n\n```ts\nconst streamed = true;\n```\n\n";
        window.__chat.set([...base, { id: "streaming", role: "assistant", content: text, timestamp: new Date().toISOString() }], true);
        const due = started + ((token + 1) * 1000) / rate;
        // Each token arrives in a task of its own, as from the network; a late one comes at once.
        await new Promise((resolve) => setTimeout(resolve, Math.max(0, due - performance.now())));
      }
      await new Promise((resolve) => setTimeout(resolve, 300));
      return { tokens: total, seconds: (performance.now() - started) / 1000, longTasks: [...window.__longTasks] };
    },
    { rate: TOKENS_PER_SECOND, seconds: STREAM_SECONDS },
  );

  const afterStream = await metrics();
  const worstTask = (tasks) => (tasks.length ? Math.max(...tasks).toFixed(0) : "none");
  console.log(`chat view, ${MESSAGES}-message session`);
  console.log(`  open to second frame      ${opened.toFixed(0)} ms`);
  console.log(
    `  scroll ${scrolling.frames} frames        p95 ${scrolling.p95.toFixed(1)} ms, worst ${scrolling.worst.toFixed(1)} ms, over 16 ms: ${scrolling.over16} (aim: 0)`,
  );
  console.log(`  scroll long tasks         ${scrolling.longTasks.length} (longest ${worstTask(scrolling.longTasks)} ms)`);
  const cpu = (name, { task, script, styleLayout, layouts }) =>
    console.log(`  ${name.padEnd(25)} main thread CPU ${task.toFixed(0)} ms (script ${script.toFixed(0)}, style and layout ${styleLayout.toFixed(0)}), ${layouts} layouts`);
  cpu("open", phase(atStart, afterOpen));
  cpu("scroll", phase(afterOpen, afterScroll));
  console.log(`streaming ${streaming.tokens} tokens at ${TOKENS_PER_SECOND}/s (took ${streaming.seconds.toFixed(1)} s)`);
  console.log(
    `  main-thread tasks over 50 ms: ${streaming.longTasks.filter((ms) => ms > 50).length}, longest ${worstTask(streaming.longTasks)} ms (aim: none over 50 ms)`,
  );
  cpu("stream", phase(afterScroll, afterStream));
} finally {
  await closeBenchDoor({ door, browser });
}
