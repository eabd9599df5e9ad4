// Types of testModelConfig.mjs (test support).

import type { ResolvedAIConfig } from "./catalog";

export function testModelConfig(overrides?: Partial<ResolvedAIConfig>): ResolvedAIConfig;
