// The window's project index embeds with the active model's client when that
// client can: it is handed over at once and again whenever the model, the AI
// configuration or the cloud list changes. Without one the index stays
// keyword-only.

import { BaseAIService } from "../assistant/models/aiService";
import { getActiveModel, getResolvedAIConfig } from "../assistant/models/catalog";
import { createAIService } from "../assistant/models/factory";
import type { EmbeddingClient } from "../assistant/semantic/projectIndexer";
import { onWindowEvent } from "../base/windowEvents";

/** The client itself when it has embeddings of its own, else null. */
export function embeddingClientOf(client: BaseAIService): EmbeddingClient | null {
  return client.getEmbeddings === BaseAIService.prototype.getEmbeddings ? null : client;
}

/** The active model's client when it can embed. */
export function activeEmbeddingClient(): EmbeddingClient | null {
  try {
    return embeddingClientOf(createAIService(getResolvedAIConfig(getActiveModel())));
  } catch (failure) {
    console.warn("[ProjectIndexer] The active model's client could not be made:", failure);
    return null;
  }
}

/** Keeps the index's client that of the active model; answers the way to stop. */
export function followActiveModel(index: { setAIService(client: EmbeddingClient | null): void }): () => void {
  const update = () => index.setAIService(activeEmbeddingClient());
  update();
  const stops = [
    onWindowEvent("tovrane-model-changed", update),
    onWindowEvent("tovrane-ai-config-changed", update),
    onWindowEvent("tovrane-cloud-model-catalog-changed", update),
  ];
  return () => stops.forEach((stop) => stop());
}
