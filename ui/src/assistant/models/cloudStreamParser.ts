// Assembles the cloud service's streamed tool-calling answer from its
// server-sent-event lines: content, reasoning and its detail items, tool
// calls by index, usage, the finish reason, statuses and stream errors.

import { parseToolArgumentsOrRaw } from "./messages";
import type { ModelResponse, ModelToolCall, ModelUsage, StreamStatus } from "./types";
import { asRecord } from "../../base/records";
import { SseLineReader, sseField } from "../../base/sse";

export interface CloudLineResult {
  done: boolean;
  modelActivity: boolean;
  reasoningDelta?: string;
  error?: { message: string; code: string };
  status?: StreamStatus;
}

function count(object: Record<string, unknown>, camel: string, snake: string): number {
  const value = object[camel] ?? object[snake];
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

function contentOf(value: unknown): string {
  if (typeof value === "string") return value;
  if (!Array.isArray(value)) return "";
  return value
    .map((item) =>
      typeof item === "string" ? item : typeof asRecord(item).text === "string" ? (asRecord(item).text as string) : "",
    )
    .join("");
}

const APPENDED_FIELDS = new Set(["text", "summary", "data"]);

export class CloudStreamParser {
  private readonly lines = new SseLineReader();
  private content = "";
  private reasoning = "";
  private readonly details = new Map<string, Record<string, unknown>>();
  private finishReason: string | null | undefined;
  private usage: ModelUsage | undefined;
  private readonly calls = new Map<number, { id?: string; name: string; arguments: string }>();

  // The stream ends at its first "[DONE]" or error: what follows is ignored, so the answer
  // does not depend on how the bytes were split into chunks.
  private ended = false;

  push(text: string): CloudLineResult {
    return this.merge(this.lines.push(text));
  }

  finish(): CloudLineResult {
    return this.merge([this.lines.finish()]);
  }

  snapshot(): ModelResponse {
    const toolCalls: ModelToolCall[] = [...this.calls.entries()]
      .sort(([a], [b]) => a - b)
      .filter(([, call]) => call.name !== "")
      .map(([index, call]) => ({
        id: call.id ?? `call_${index}`,
        name: call.name,
        args: parseToolArgumentsOrRaw(call.arguments),
      }));
    const items = [...this.details.values()];
    return {
      content: this.content,
      ...(this.reasoning ? { reasoning: this.reasoning } : {}),
      ...(items.length ? { reasoningDetails: { format: "openrouter" as const, items } } : {}),
      ...(this.finishReason !== undefined ? { finishReason: this.finishReason } : {}),
      ...(toolCalls.length ? { toolCalls } : {}),
      ...(this.usage ? { usage: this.usage } : {}),
    };
  }

  private merge(lines: string[]): CloudLineResult {
    const merged: CloudLineResult = { done: false, modelActivity: false };
    let reasoning = "";
    for (const line of lines) {
      if (this.ended) break;
      const result = this.line(line);
      this.ended = result.done;
      merged.done ||= result.done;
      merged.modelActivity ||= result.modelActivity;
      if (result.reasoningDelta) reasoning += result.reasoningDelta;
      if (result.error) merged.error = result.error;
      if (result.status) merged.status = result.status;
    }
    if (reasoning) merged.reasoningDelta = reasoning;
    return merged;
  }

  private line(raw: string): CloudLineResult {
    const nothing: CloudLineResult = { done: false, modelActivity: false };
    const data = sseField(raw, "data", { trimLine: true });
    if (data === null || data === "") return nothing;
    if (data === "[DONE]") return { done: true, modelActivity: false };
    let payload: Record<string, unknown>;
    try {
      payload = asRecord(JSON.parse(data));
    } catch {
      return {
        done: true,
        modelActivity: false,
        error: {
          message: "Malformed JSON in the AI stream; incomplete tool calls were not executed.",
          code: "INVALID_STREAM_JSON",
        },
      };
    }
    if (payload.error !== undefined && payload.error !== null) {
      const error = payload.error;
      const message =
        typeof error === "string"
          ? error
          : typeof asRecord(error).message === "string"
            ? (asRecord(error).message as string)
            : "Cloud stream failed.";
      const code =
        typeof payload.code === "string"
          ? payload.code
          : typeof asRecord(error).code === "string"
            ? (asRecord(error).code as string)
            : "CLOUD_STREAM_FAILED";
      return { done: true, modelActivity: false, error: { message, code } };
    }
    const status = asRecord(payload.status);
    if (status.phase !== undefined) {
      const elapsed = status.elapsedMs;
      return {
        done: false,
        modelActivity: false,
        status: {
          phase: String(status.phase),
          ...(typeof elapsed === "number" && Number.isFinite(elapsed) ? { elapsedMs: elapsed } : {}),
        },
      };
    }
    let activity = false;
    const result: CloudLineResult = { done: false, modelActivity: false };
    if (payload.usage && typeof payload.usage === "object") {
      const usage = asRecord(payload.usage);
      const cached = count(usage, "cachedPromptTokens", "cached_prompt_tokens");
      this.usage = {
        promptTokens: count(usage, "promptTokens", "prompt_tokens"),
        completionTokens: count(usage, "completionTokens", "completion_tokens"),
        totalTokens: count(usage, "totalTokens", "total_tokens"),
        ...(cached ? { cachedPromptTokens: cached } : {}),
        source: typeof usage.source === "string" ? usage.source : "provider",
      };
      activity = true;
    }
    const choice = asRecord(Array.isArray(payload.choices) ? payload.choices[0] : undefined);
    if ("finish_reason" in choice) this.finishReason = choice.finish_reason as string | null;
    const delta = asRecord(choice.delta ?? payload.delta);

    let reasoning =
      typeof delta.reasoning === "string"
        ? delta.reasoning
        : typeof delta.reasoning_content === "string"
          ? delta.reasoning_content
          : "";
    const detailItems = Array.isArray(delta.reasoning_details) ? delta.reasoning_details : [];
    if (!reasoning)
      reasoning = detailItems
        .map(asRecord)
        .map((item) =>
          item.type === "reasoning.text" ? item.text : item.type === "reasoning.summary" ? item.summary : "",
        )
        .filter((text): text is string => typeof text === "string")
        .join("");
    for (const raw of detailItems) {
      if (raw === null || typeof raw !== "object" || Array.isArray(raw)) continue;
      const item = raw as Record<string, unknown>;
      const key = `${String(item.type)}:${typeof item.index === "number" ? item.index : this.details.size}`;
      const stored = this.details.get(key);
      if (!stored) {
        this.details.set(key, { ...item });
        continue;
      }
      for (const [field, value] of Object.entries(item)) {
        if (value === null || value === undefined) continue;
        if (APPENDED_FIELDS.has(field) && typeof value === "string" && typeof stored[field] === "string")
          stored[field] = (stored[field] as string) + value;
        else stored[field] = value;
      }
    }
    if (reasoning) {
      this.reasoning += reasoning;
      result.reasoningDelta = reasoning;
      activity = true;
    }
    const text = contentOf(payload.content ?? delta.content);
    if (text) {
      this.content += text;
      activity = true;
    }
    if (Array.isArray(delta.tool_calls)) {
      for (const raw of delta.tool_calls) {
        const piece = asRecord(raw);
        const index =
          typeof piece.index === "number" && Number.isInteger(piece.index) ? piece.index : this.nextFreeIndex();
        const slot = this.calls.get(index) ?? { name: "", arguments: "" };
        if (slot.id === undefined && typeof piece.id === "string") slot.id = piece.id;
        const fn = asRecord(piece.function);
        if (typeof fn.name === "string") slot.name += fn.name;
        if (typeof fn.arguments === "string") slot.arguments += fn.arguments;
        this.calls.set(index, slot);
        activity = true;
      }
    }
    result.modelActivity = activity;
    return result;
  }

  private nextFreeIndex(): number {
    let index = 0;
    while (this.calls.has(index)) index += 1;
    return index;
  }
}
