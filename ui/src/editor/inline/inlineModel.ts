// The assistant model as the inline assistant sees it. The page lends it at
// start (the assistant layer makes the client); without it the prompt box
// says the assistant is not ready.

import { createSeam } from "../../base/seam";
import type { RelatedFile } from "./inlineAnswer";

export interface AssistantModelChoice {
  value: string;
  label: string;
}

export interface InlineModel {
  /** The model's whole answer to one request; a streaming client hands each piece to `onChunk` as it comes. */
  ask(prompt: string, signal: AbortSignal, onChunk: (piece: string) => void): Promise<string>;
  /** The same, asked of the chat's model even while the inline assistant has a model of its own. */
  askChat(prompt: string, signal: AbortSignal, onChunk: (piece: string) => void): Promise<string>;
  /** The project files the index finds for the request (credential files left out). */
  related(request: string): Promise<RelatedFile[]>;
  /** Whether the path names a credential file, which the assistant does not read. */
  isCredentialPath(path: string): boolean;
  /** False while no model is set up, when the built-in stand-in would answer samples. */
  hasModel(): Promise<boolean>;
  /** The models the assistant may use ("" is the chat's), and the one chosen. */
  modelChoices(): AssistantModelChoice[];
  chosenModel(): string;
  chooseModel(value: string): void;
}

const model = createSeam<InlineModel>();

export const provideInlineModel = model.provide;

export const inlineModel = model.get;

let draftRequest = "";

/** The request the prompt box opens with (the draft hint's), selected so typing replaces it. */
export function setInlineDraftRequest(text: string | null) {
  draftRequest = text ?? "";
}

export const inlineDraftRequest = () => draftRequest;
