// With no model set up the stand-in model answers canned samples. They must
// never pass for real work: each final answer carries a label, and the chat
// shows a notice that says so and where a model is set up.

import { openPreferences } from "../../frame/preferencesStore";
import type { ResolvedAIConfig } from "./catalog";

export const SAMPLE_REPLY_LABEL = "Sample reply: no model is set up, so no real work was done.";

export const SAMPLE_MODEL_NOTICE = {
  title: "No model is set up",
  text: "Replies in this chat are samples from a built-in stand-in, not real work.",
  hint: "Set up a model on the Local Engine page of AI Settings: it takes any OpenAI-style address and key. If the page is not listed, turn on Developer mode and Local models there first.",
  action: "Open AI Settings",
} as const;

export const SAMPLE_OUTCOME = {
  title: "Sample reply sent",
  body: "No model is set up: the reply is a sample, and no task was done.",
} as const;

/** Whether the configuration answers with the stand-in's samples. */
export const isSampleModel = (config: Pick<ResolvedAIConfig, "provider">): boolean => config.provider === "mock";

/** A final answer of the stand-in, labelled as a sample. */
export const labelledSample = (answer: string): string => `${SAMPLE_REPLY_LABEL}\n\n${answer}`;

/** Opens AI Settings on the Local Engine page (the Developer page while local models are off). */
export const openModelSetup = () => openPreferences("local");

/** Whether a final answer is one of the stand-in's labelled samples. */
export const isSampleReply = (answer: string): boolean => answer.startsWith(SAMPLE_REPLY_LABEL);
