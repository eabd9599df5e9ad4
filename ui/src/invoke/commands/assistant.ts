// AI assistant: the local-model streaming proxy and its cancellation.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { command, eventListener } from "./command";

/** Answers at once; the response follows as "local-ai-stream" events. */
export const streamLocalAi = (
  requestId: string,
  url: string,
  headers: Record<string, string> | null | undefined,
  body: unknown,
) => command("stream_local_ai", { requestId, url, headers, body });

export const cancelLocalAiStream = (requestId: string) => command("cancel_local_ai_stream", { requestId });

export const generate = (prompt: string) => command("generate", { prompt });

// Events.

/** Chunks of every window's local-model streams; keep only your request id. */
export const onLocalAiStream = eventListener("local-ai-stream");
