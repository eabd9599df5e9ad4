// The scripted fake model of the end-to-end tests: OpenAI-style stream
// frames for text and tool calls, the last user text of a request, a local
// model server on 127.0.0.1 that answers each turn from a script, and the
// local engine configuration that points the shipped client at it.

import { startFakeModelServer } from "../../ui/src/assistant/models/fakeModelServer.mjs";
import { testModelConfig } from "../../ui/src/assistant/models/testModelConfig.mjs";

/** One server-sent event frame. */
export const sse = (payload) => `data: ${JSON.stringify(payload)}\n\n`;
export const STREAM_END = "data: [DONE]\n\n";

let calls = 0;

/** A native tool call, its arguments streamed in `pieces` chunks. */
export function toolCallStream(name, args, pieces = 1) {
  calls += 1;
  const text = JSON.stringify(args ?? {});
  const size = Math.max(1, Math.ceil(text.length / pieces));
  const chunks = [
    sse({
      choices: [{ delta: { tool_calls: [{ index: 0, id: `call_${calls}`, function: { name, arguments: "" } }] } }],
    }),
  ];
  for (let at = 0; at < text.length; at += size) {
    chunks.push(
      sse({ choices: [{ delta: { tool_calls: [{ index: 0, function: { arguments: text.slice(at, at + size) } }] } }] }),
    );
  }
  chunks.push(sse({ choices: [{ delta: {}, finish_reason: "tool_calls" }] }), STREAM_END);
  return chunks;
}

/** Plain text in one piece. */
export function textStream(text) {
  return [
    sse({ choices: [{ delta: { content: text } }] }),
    sse({ choices: [{ delta: {}, finish_reason: "stop" }] }),
    STREAM_END,
  ];
}

/** The text of the request's last user (or tool) message: what the model is answering. */
export function lastUserText(json) {
  const messages = json?.messages ?? [];
  for (let index = messages.length - 1; index >= 0; index -= 1) {
    const message = messages[index];
    if (message.role !== "user" && message.role !== "tool") continue;
    const content = message.content;
    return typeof content === "string" ? content : (content ?? []).map((part) => part.text ?? "").join("\n");
  }
  return "";
}

const isVerification = (last) => last.startsWith("[VERIFY BEFORE FINISHING]");

/** What the server answers when the script has nothing to say. */
function unscripted(last) {
  // "not verified" keeps the agent from asking for another check.
  if (isVerification(last))
    return { body: toolCallStream("final_answer", { content: "Checked: not verified further." }) };
  if (last.startsWith("Write a title")) return { body: textStream("Scripted chat") };
  return { body: toolCallStream("final_answer", { content: "Nothing more to do; not verified." }) };
}

/**
 * A model server on 127.0.0.1 whose chat turns come from `script`: a function
 * `(lastUserText, request)` answering a reply of the fake server (or undefined),
 * or a list of rules `{ when(lastUserText), reply }` of which the first that
 * accepts answers. What the script leaves is answered with a final answer.
 * `models` are the ids discovery lists; `otherRequest` answers any other address.
 * `played` holds the last user text of every chat request, in order.
 *
 * @param {any} script
 * @param {{ models?: string[], otherRequest?: (request: import("../../ui/src/assistant/models/fakeModelServer.mjs").RecordedRequest) => import("../../ui/src/assistant/models/fakeModelServer.mjs").ScriptedReply }} [options]
 */
export async function startScriptedModel(script, { models = [], otherRequest } = {}) {
  const reply = typeof script === "function" ? script : (last) => script.find((rule) => rule.when(last))?.reply;
  const played = [];
  const server = await startFakeModelServer((request) => {
    if (request.url === "/v1/models" && models.length > 0) {
      return {
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ object: "list", data: models.map((id) => ({ id })) }),
      };
    }
    if (!request.url.includes("chat/completions")) return otherRequest?.(request) ?? { status: 404, body: "{}" };
    const last = lastUserText(request.json);
    played.push(last);
    return reply(last, request) ?? unscripted(last);
  });
  return { server, played };
}

/**
 * A script of turns played once each: the first unplayed turn whose `when`
 * (default: any) accepts the last user text. A turn is `{ tool, args }` or
 * `{ text }`, with the fake server's `pauseMs` and `hang`. Verification
 * requests use no turn. `played` lists `{ turn, last }` per turn asked for.
 */
export function turnScript(turns) {
  const used = new Set();
  const played = [];
  const reply = (last) => {
    if (isVerification(last)) return undefined;
    const index = turns.findIndex((candidate, at) => !used.has(at) && (!candidate.when || candidate.when(last)));
    const turn = index >= 0 ? turns[index] : undefined;
    used.add(index);
    played.push({ turn, last });
    if (!turn) return undefined;
    const body = turn.tool ? toolCallStream(turn.tool, turn.args) : textStream(turn.text);
    return { body, pauseMs: turn.pauseMs, hang: turn.hang };
  };
  return { reply, played };
}

/** The resolved configuration of a local engine at the fake server's address. */
export const localEngineConfig = (baseUrl, overrides = {}) =>
  testModelConfig({
    model: "e2e-model",
    apiKey: "lm-studio",
    baseUrl: `${baseUrl}/v1`,
    contextWindowTokens: 128000,
    ...overrides,
  });
