// Model client stack benchmarks, Playwright on the test entry behind the real
// binary, against a fake local model server on 127.0.0.1 in the same run:
//   raw      the proxy's events alone ("local-ai-stream" followed, nothing parsed);
//   client   the local client's whole stack over the same stream (line
//            splitting, JSON, tool-call assembly, events);
//   replay   the client stack alone, the recorded chunks fed synchronously,
//            so the figure is its own cost per chunk;
//   paced    2,000 chunks a second through the proxy while a zero-delay timer
//            loop measures the longest main-thread gap (the longest task).
//
//   npm --prefix ui run build:e2e && node bench/ui/assistant_bench.mjs   (after `make build`)
//
// Aims: client stack under 0.1 ms per chunk; no main-thread task over 16 ms.

import http from "node:http";
import { closeBenchDoor, openBenchDoor } from "./benchDoor.mjs";
import { openInvokePage } from "../../e2e/lib/invokePage.mjs";
import { testModelConfig } from "../../ui/src/assistant/models/testModelConfig.mjs";

const CHUNKS = 2000;

// Half tool-call argument pieces, half content deltas, each its own SSE event.
function chunkAt(index) {
  if (index === 0)
    return 'data: {"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c1","function":{"name":"write_file","arguments":""}}]}}]}\n\n';
  if (index % 2 === 0)
    return `data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"${index === 2 ? '{\\"text\\":\\"' : "x"}"}}]}}]}\n\n`;
  return `data: {"choices":[{"delta":{"content":"w${index} "}}]}\n\n`;
}
const LAST =
  'data: {"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\\"}"}}]},"finish_reason":"tool_calls"}]}\n\ndata: [DONE]\n\n';

const { door, browser } = await openBenchDoor();

const server = http.createServer(async (request, response) => {
  for await (const part of request) void part;
  response.writeHead(200, { "Content-Type": "text/event-stream" });
  response.flushHeaders();
  const paced = request.url.startsWith("/paced");
  for (let index = 0; index < CHUNKS; index += 1) {
    response.write(chunkAt(index));
    if (paced && index % 20 === 19) await new Promise((resolve) => setTimeout(resolve, 10));
    else if (!paced) await new Promise((resolve) => setImmediate(resolve));
  }
  response.end(LAST);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;

const config = (baseUrl) => testModelConfig({ model: "bench-model", apiKey: "lm-studio", baseUrl });
const TOOLS = [{ type: "function", function: { name: "write_file", parameters: { type: "object" } } }];
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

try {
  const page = await openInvokePage(browser, door);
  const raw = [];
  const client = [];
  let events = 0;
  for (let run = 0; run < 5; run += 1) {
    const measured = await page.evaluate(
      async ({ url, settings, tools }) => {
        const layer = window.tovraneInvokeLayer;
        const requestId = layer.newStreamId("bench-raw-");
        let count = 0;
        let started = performance.now();
        await layer.followStream({
          event: "local-ai-stream",
          streamId: requestId,
          idOf: (payload) => payload.requestId,
          isDone: (payload) => payload.done,
          errorOf: (payload) => payload.error,
          onPayload: () => (count += 1),
          start: () => layer.streamLocalAi(requestId, `${url}/v1/chat/completions`, {}, { stream: true }),
          cancel: () => layer.cancelLocalAiStream(requestId),
        });
        const rawMs = performance.now() - started;
        const service = new window.tovraneAssistant.LMStudioAIService(settings);
        started = performance.now();
        const answer = await service.sendMessageWithTools("bench", tools);
        if (answer.toolCalls?.[0]?.name !== "write_file") throw new Error("tool call not assembled");
        return { rawMs, clientMs: performance.now() - started, events: count };
      },
      { url: base, settings: config(`${base}/v1`), tools: TOOLS },
    );
    raw.push(measured.rawMs);
    client.push(measured.clientMs);
    events = measured.events;
  }

  const chunks = Array.from({ length: CHUNKS }, (_, index) => chunkAt(index)).concat(LAST);
  const replayUs = await page.evaluate(
    async ({ pieces, settings, tools }) => {
      const transport = {
        post: async () => ({ ok: false, status: 500, data: null, statusText: "unused" }),
        stream: async (_url, _headers, _body, onText) => {
          for (const piece of pieces) onText(piece);
        },
      };
      const service = new window.tovraneAssistant.LMStudioAIService(settings, transport);
      const times = [];
      for (let run = 0; run < 9; run += 1) {
        const started = performance.now();
        await service.sendMessageWithTools("bench", tools);
        times.push(((performance.now() - started) * 1000) / pieces.length);
      }
      return times.sort((a, b) => a - b)[4];
    },
    { pieces: chunks, settings: config("http://127.0.0.1:1/v1"), tools: TOOLS },
  );

  const pacedRaw = await page.evaluate(async (url) => {
    const layer = window.tovraneInvokeLayer;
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
    const requestId = layer.newStreamId("bench-paced-");
    await layer.followStream({
      event: "local-ai-stream",
      streamId: requestId,
      idOf: (payload) => payload.requestId,
      isDone: (payload) => payload.done,
      errorOf: (payload) => payload.error,
      onPayload: () => {},
      start: () => layer.streamLocalAi(requestId, `${url}/paced/v1/chat/completions`, {}, { stream: true }),
      cancel: () => layer.cancelLocalAiStream(requestId),
    });
    running = false;
    return longest;
  }, base);

  const paced = await page.evaluate(
    async ({ settings, tools }) => {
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
      const service = new window.tovraneAssistant.LMStudioAIService(settings);
      const started = performance.now();
      await service.sendMessageWithTools("bench", tools);
      running = false;
      return { totalMs: performance.now() - started, longestGapMs: longest };
    },
    { settings: config(`${base}/paced/v1`), tools: TOOLS },
  );

  const overheadUs = ((median(client) - median(raw)) * 1000) / CHUNKS;
  console.log(`raw proxy stream: ${median(raw).toFixed(1)} ms for ${CHUNKS + 1} chunks (${events} events)`);
  console.log(
    `client stack over the proxy: ${median(client).toFixed(1)} ms (difference ${overheadUs.toFixed(1)} µs per chunk)`,
  );
  console.log(`client stack alone (replay): ${replayUs.toFixed(2)} µs per chunk (aim under 100 µs)`);
  console.log(
    `paced at 2,000 chunks/s: ${paced.totalMs.toFixed(0)} ms, longest main-thread gap ${paced.longestGapMs.toFixed(1)} ms (aim under 16 ms; the proxy's events alone: ${pacedRaw.toFixed(1)} ms)`,
  );
} finally {
  await closeBenchDoor({ door, browser });
  server.closeAllConnections?.();
  await new Promise((resolve) => server.close(resolve));
}
