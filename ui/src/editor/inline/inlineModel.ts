// The assistant model as the inline assistant sees it. The page lends it at
// start (the assistant layer makes the client); without it the prompt box
// says the assistant is not ready.

export interface InlineModel {
  /** The model's whole answer to one request. */
  ask(prompt: string, signal: AbortSignal): Promise<string>;
  /** Whether the path names a credential file, which the assistant does not read. */
  isCredentialPath(path: string): boolean;
  /** False while no model is set up, when the built-in stand-in would answer samples. */
  hasModel(): Promise<boolean>;
}

let model: InlineModel | null = null;

export function provideInlineModel(next: InlineModel | null) {
  model = next;
}

export const inlineModel = () => model;
