// Helpers of the chat end-to-end tests: a scripted local model server (the
// model list for discovery, and the agent's turns as OpenAI-style streams),
// configuring it on the Local Engine page, and opening a project's window.

import { offerLocalModels } from "./aiPages.mjs";
import { startFakeModelServer } from "../../ui/src/assistant/fakeModelServer.mjs";

const data = (payload) => `data: ${JSON.stringify(payload)}\n\n`;
const END = "data: [DONE]\n\n";
let calls = 0;

/** A tool call streamed with its arguments in `pieces` chunks. */
export function toolCallStream(name, args, pieces = 1) {
  calls += 1;
  const text = JSON.stringify(args);
  const size = Math.ceil(text.length / pieces);
  const chunks = [data({ choices: [{ delta: { tool_calls: [{ index: 0, id: `call_${calls}`, function: { name, arguments: "" } }] } }] })];
  for (let at = 0; at < text.length; at += size) {
    chunks.push(data({ choices: [{ delta: { tool_calls: [{ index: 0, function: { arguments: text.slice(at, at + size) } }] } }] }));
  }
  chunks.push(data({ choices: [{ delta: {}, finish_reason: "tool_calls" }] }), END);
  return chunks;
}

/** Plain text in one piece. */
export function textStream(text) {
  return [data({ choices: [{ delta: { content: text } }] }), data({ choices: [{ delta: {}, finish_reason: "stop" }] }), END];
}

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

/**
 * A local model server whose chat turns come from `reply(lastUserText)`: a
 * scripted reply, or undefined for a plain final answer. Discovery sees one
 * model, `modelId`.
 */
export async function scriptedLocalModel(modelId, reply) {
  const played = [];
  const server = await startFakeModelServer((request) => {
    if (request.url === "/v1/models") {
      return { headers: { "Content-Type": "application/json" }, body: JSON.stringify({ object: "list", data: [{ id: modelId }] }) };
    }
    if (!request.url.includes("chat/completions")) return { status: 404, body: "{}" };
    const last = lastUserText(request.json);
    played.push(last);
    const scripted = reply(last);
    if (scripted) return scripted;
    if (last.startsWith("[VERIFY BEFORE FINISHING]")) return { body: toolCallStream("final_answer", { content: "Checked." }) };
    if (last.startsWith("Write a title")) return { body: textStream("Louder greeting") };
    return { body: toolCallStream("final_answer", { content: "Nothing more to do." }) };
  });
  return { server, played };
}

/** Makes the server's model the active one through the Local Engine page. */
export async function useLocalModel(page, base, modelId) {
  await page.getByRole("button", { name: "AI Settings" }).click();
  const panel = page.getByTestId("preferences");
  await panel.waitFor();
  const sections = panel.getByRole("navigation", { name: "Sections" });
  await offerLocalModels(panel, sections);
  await sections.getByRole("button", { name: "Local Engine" }).click();
  await panel.getByRole("radio", { name: "Other" }).click();
  await panel.getByLabel("Address").fill(`${base}/v1`);
  await panel.getByRole("button", { name: "Find models" }).click();
  await panel.getByRole("radio", { name: new RegExp(`^${modelId}`) }).check();
  await panel.getByRole("button", { name: "Save and use this model" }).click();
  await panel.getByText(`${modelId} was saved and is now active.`).waitFor();
  await panel.getByRole("button", { name: /^(Close preferences|Back to app)$/ }).click();
  await panel.waitFor({ state: "detached" });
}

/** The window of a project at the given size, in the dev workspace. */
export async function openProjectWindow(browser, door, project, { width = 1280, height = 800 } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize({ width, height });
  await page.goto(`${door.address}&projectPath=${encodeURIComponent(project)}`);
  await page.getByTestId("title-bar").or(page.getByTestId("vibe-workspace")).waitFor({ timeout: 15000 });
  if (await page.getByTestId("vibe-workspace").isVisible()) {
    await page.keyboard.press("Control+Shift+D");
    await page.getByTestId("title-bar").waitFor();
  }
  return page;
}
