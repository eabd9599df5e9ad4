// How the agent's requests carry tool calls: native calls unless the
// configuration says text, or a hybrid endpoint refused them before; a forced
// tool choice after an intent-only reply unless the endpoint refused that.
// Refusals are remembered per endpoint ("<provider>:<model>") for the
// program's life; the rest starts again with each run.

import type { ResolvedAIConfig } from "../models/catalog";

const endpointsWithoutNativeTools = new Set<string>();
const endpointsWithoutForcedChoice = new Set<string>();

export function endpointOf(config: Pick<ResolvedAIConfig, "provider" | "model">): string {
  return `${config.provider}:${config.model}`;
}

export class ToolRoute {
  private native = false;
  private hybrid = false;
  private requestNative = false;
  private forcedChoiceRefused = false;
  private forceNextRequest = false;
  private textFallbackNoticed = false;

  /** A new run: its refusal of a forced choice, the pending force and the fallback notice start again. */
  startRun(): void {
    this.textFallbackNoticed = false;
    this.forcedChoiceRefused = false;
    this.forceNextRequest = false;
  }

  choose(config: ResolvedAIConfig): void {
    this.hybrid = config.toolMode === "hybrid";
    this.native = config.toolMode === "native" || (this.hybrid && !endpointsWithoutNativeTools.has(endpointOf(config)));
  }

  /** The run's requests offer native tools. */
  usesNativeTools(): boolean {
    return this.native;
  }

  /** A model request starts with the run's route. */
  startRequest(): void {
    this.requestNative = this.native;
  }

  /** The current request offered native tools (a later fallback does not change what it was). */
  requestUsesNativeTools(): boolean {
    return this.requestNative;
  }

  /** The next request forces a tool call (a repair after an intent-only reply). */
  forceToolNext(): void {
    this.forceNextRequest = true;
  }

  /** Whether this request forces a tool call; the request pending is used up either way. */
  takeForcedChoice(endpoint: string): boolean {
    const force =
      this.native && this.forceNextRequest && !this.forcedChoiceRefused && !endpointsWithoutForcedChoice.has(endpoint);
    this.forceNextRequest = false;
    return force;
  }

  refuseForcedChoice(endpoint: string): void {
    this.forcedChoiceRefused = true;
    endpointsWithoutForcedChoice.add(endpoint);
  }

  /** A hybrid endpoint that refused native tools continues with text calls; false when that does not apply. */
  fallBackToText(endpoint: string): boolean {
    if (!this.hybrid || !this.native) return false;
    this.native = false;
    endpointsWithoutNativeTools.add(endpoint);
    return true;
  }

  /** True the first time in a run that a native request was answered with a text call. */
  firstTextFallback(): boolean {
    if (!this.requestNative || this.textFallbackNoticed) return false;
    this.textFallbackNoticed = true;
    return true;
  }
}
