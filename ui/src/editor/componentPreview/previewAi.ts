// Sample props and sample responses from the chat model, for previews.

import { inlineModel } from "../inline/inlineModel";

export const NO_JSON = "The AI reply had no JSON in it.";
export const NOT_PROPS = "The AI reply was not a props object.";

/** The JSON value in a model's answer: the first fenced block or the whole text, from the first opener to its closer. */
export function jsonOfAnswer(answer: string): unknown {
  const fenced = /```[a-zA-Z]*\s*\n?([\s\S]*?)```/.exec(answer);
  const text = fenced?.[1] ?? answer;
  const start = text.search(/[{[]/);
  if (start < 0) throw new Error(NO_JSON);
  const open = text[start];
  const close = open === "{" ? "}" : "]";
  const end = text.lastIndexOf(close);
  if (end < start) throw new Error(NO_JSON);
  return JSON.parse(text.slice(start, end + 1));
}

async function ask(prompt: string): Promise<string> {
  const model = inlineModel();
  if (!model) throw new Error("The assistant is not ready yet.");
  return model.askChat(prompt, new AbortController().signal, () => {});
}

export async function aiSampleProps(request: {
  filePath: string;
  exportName: string;
  source: string;
  typedProps: string;
}): Promise<string> {
  const today = new Date().toISOString().slice(0, 10);
  const prompt = [
    "Write realistic sample props for previewing a React component in isolation.",
    `The component is the ${request.exportName ? `export "${request.exportName}"` : "default export"} of ${request.filePath}.`,
    `Return one JSON object of props that makes the component look complete: realistic names and text, ISO dates near today (${today}), 3 to 5 items in lists, and every field the component reads.`,
    'Keep callbacks as markers of the form {"__tovraneFn":"onClick"}; dates may be {"__tovraneDate":"<ISO time>"}.',
    "Leave out error props.",
    "Reply with only the JSON object.",
    "",
    "Props so far (keep their keys and shapes):",
    request.typedProps.slice(0, 6000),
    "",
    "Component source:",
    request.source.slice(0, 20000),
  ].join("\n");
  const value = jsonOfAnswer(await ask(prompt));
  if (!value || typeof value !== "object" || Array.isArray(value)) throw new Error(NOT_PROPS);
  return JSON.stringify(value, null, 2);
}

export async function aiSampleResponse(request: {
  method: string;
  url: string;
  status: number | null;
  source: string;
  excerpts: { file: string; text: string }[];
}): Promise<string> {
  const prompt = [
    "Write sample API data for a component preview.",
    `Request: ${request.method} ${request.url} (the real server answered ${request.status ? String(request.status) : "nothing"}).`,
    "Infer the exact shape of the response body from how the code reads it: the client, hooks, types and property accesses.",
    'For example, code that reads data.items[0].owner.name needs {"items":[{"owner":{"name":"…"}}]}.',
    "Fill it with realistic values: 3 items in lists, and every field the code reads.",
    "Reply with only the JSON body.",
    "",
    "Component source:",
    request.source.slice(0, 16000),
    ...request.excerpts.flatMap((excerpt) => ["", `Code that calls this endpoint (${excerpt.file}):`, excerpt.text]),
  ].join("\n");
  return JSON.stringify(jsonOfAnswer(await ask(prompt)));
}
