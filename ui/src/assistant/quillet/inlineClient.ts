// The editor's model calls: the inline assistant asks the assistant model
// chosen in the suggestion settings, else the chat's model, in its own form;
// the editor's other AI helpers (the code map, the component preview) always
// ask the chat's model with the prompt as the only message. A cloud client
// answers whole; every other client streams, each piece handed on as it comes.

import { isCredentialPath } from "../../base/credentialPaths";
import { modelChoices, resolveSuggestionModel } from "./suggestionModel";
import { readInlineSettings, updateInlineSettings } from "./settings";
import type { BaseAIService } from "../models/aiService";
import { getResolvedAIConfig } from "../models/catalog";
import { createAIService } from "../models/factory";
import { isSampleModel } from "../models/sampleModel";
import { searchWindowIndex } from "../semantic/windowIndex";

/** Whether a model is set up, rather than the stand-in that answers samples. */
export const hasChatModel = () => !isSampleModel(getResolvedAIConfig());

export const ASSISTANT_MODEL_GONE = "The assistant model chosen for the inline assistant is no longer set up.";

const chatClient = () => createAIService(getResolvedAIConfig());

function assistantClient() {
  const reference = readInlineSettings().assistantModel;
  if (!reference) return chatClient();
  const chosen = resolveSuggestionModel(reference);
  if (!chosen) throw new Error(ASSISTANT_MODEL_GONE);
  return chosen.client;
}

async function askClient(
  client: BaseAIService,
  prompt: string,
  signal: AbortSignal,
  onChunk: (piece: string) => void,
): Promise<string> {
  if (client.isCloudProvider()) return client.sendMessage(prompt);
  return client.sendMessageStream(prompt, onChunk, null, [], { signal });
}

export const askInline = (prompt: string, signal: AbortSignal, onChunk: (piece: string) => void) =>
  askClient(assistantClient(), prompt, signal, onChunk);

/**
 * One request to the chat's model, whatever assistant model the inline
 * assistant uses, with the prompt as its only message.
 */
export function askChat(prompt: string, signal: AbortSignal, onChunk: (piece: string) => void) {
  const client = chatClient();
  client.promptOnly = true;
  return askClient(client, prompt, signal, onChunk);
}

/** The 3 project files the index finds best for the request, credential files left out. */
export async function relatedForInline(request: string) {
  const found = await searchWindowIndex(request, 3);
  return found
    .filter((file) => !isCredentialPath(file.path) && file.content !== "")
    .map((file) => ({ path: file.path, content: file.content }));
}

export const assistantModelChoices = () => modelChoices().map(({ value, label }) => ({ value, label }));

export function chosenAssistantModel(): string {
  const reference = readInlineSettings().assistantModel;
  return reference ? `${reference.category}:${reference.id}` : "";
}

export function chooseAssistantModel(value: string) {
  updateInlineSettings({ assistantModel: modelChoices().find((choice) => choice.value === value)?.reference ?? null });
}
