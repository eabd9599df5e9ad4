// The inline assistant's model call: the chat's model, asked once. A cloud
// client answers whole; every other client streams, and the whole text is
// the answer.

import { getResolvedAIConfig } from "./catalog";
import { createAIService } from "./factory";
import { isSampleModel } from "./sampleModel";

/** Whether a model is set up, rather than the stand-in that answers samples. */
export const hasChatModel = () => !isSampleModel(getResolvedAIConfig());

export async function askInline(prompt: string, signal: AbortSignal): Promise<string> {
  const client = createAIService(getResolvedAIConfig());
  if (client.isCloudProvider()) return client.sendMessage(prompt);
  return client.sendMessageStream(prompt, () => undefined, null, [], { signal });
}
