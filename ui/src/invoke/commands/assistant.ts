// AI assistant: the local-model streaming proxy and its cancellation.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { payloadListener } from "../events";
import type { GenerateResponse, LocalAiStreamChunk } from "./types";

/** Answers at once; the response follows as "local-ai-stream" events. */
export const streamLocalAi = (
  requestId: string,
  url: string,
  headers: Record<string, string> | null | undefined,
  body: unknown,
) => invoke<null>("stream_local_ai", { requestId, url, headers, body });

export const cancelLocalAiStream = (requestId: string) =>
  invoke<null>("cancel_local_ai_stream", { requestId });

export const generate = (prompt: string) => invoke<GenerateResponse>("generate", { prompt });

// Events.

/** Chunks of every window's local-model streams; keep only your request id. */
export const onLocalAiStream = payloadListener<LocalAiStreamChunk>("local-ai-stream");
