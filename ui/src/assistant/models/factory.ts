// Picks the client for a resolved configuration; clients are made per use.

import { BaseAIService, MissingKeyAIService, MockAIService, RefusingAIService } from "./aiService";
import type { ResolvedAIConfig } from "./catalog";
import { CloudAIService } from "./cloudClient";
import { LMStudioAIService } from "./localClient";
import { modelBaseText, unreadableAddressError } from "./providerBases";
import { AnthropicService, GeminiService, OpenAIService } from "./providerClients";

const ADDRESSED = new Set(["openai", "grok", "local", "anthropic", "gemini"]);

export function createAIService(config: ResolvedAIConfig): BaseAIService {
  const provider = String(config.provider);
  if (!config.apiKey && !["local", "mock", "cloud"].includes(provider))
    return new MissingKeyAIService(config, provider.toUpperCase());
  // Nothing is sent to an address the page and the shell's HTTP client could read as two hosts.
  const address = config.baseUrl?.trim();
  if (ADDRESSED.has(provider) && address && modelBaseText(address) === null)
    return new RefusingAIService(config, () => unreadableAddressError(address));
  switch (provider) {
    case "cloud":
      return new CloudAIService(config);
    case "openai":
    case "grok":
      return new OpenAIService(config);
    case "local":
      return new LMStudioAIService({
        ...config,
        baseUrl: config.baseUrl || "http://localhost:1234",
        apiKey: config.apiKey || "lm-studio",
      });
    case "anthropic":
      return new AnthropicService(config);
    case "gemini":
      return new GeminiService(config);
    default:
      return new MockAIService(config);
  }
}
