// One entry of the model catalogue, as the built-in list and the catalogue write it.

export interface ModelReasoning {
  supportedEfforts?: string[];
  defaultEffort?: string;
  defaultEnabled?: boolean;
  mandatory?: boolean;
  supportsMaxTokens?: boolean;
}

export interface CatalogModel {
  id: string;
  provider: string;
  label: string;
  model: string;
  description: string;
  badge: string;
  badgeColor: string;
  category: "cloud" | "byok" | "local";
  toolMode?: "native" | "hybrid";
  protocolMode?: string;
  allowTextToolFallback?: boolean;
  maxProtocolRepairs?: number;
  supportsImages?: boolean;
  contextWindowTokens?: number;
  defaultEnabled?: boolean;
  reasoning?: ModelReasoning;
  baseUrl?: string;
  localApiKey?: string;
  localRuntime?: string;
  localReasoningEffort?: string;
  localThinking?: string;
  localThinkingOptions?: string[];
  localContextWindowTokens?: number;
  maxOutputTokens?: number;
  localStreaming?: boolean;
  localStreamingTransport?: string;
}
