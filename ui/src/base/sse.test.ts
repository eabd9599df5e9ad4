import { describe, expect, it } from "vitest";
import { readSseLines, sseField, SseLineReader } from "./sse";

describe("server-sent-event lines", () => {
  it("gives back complete lines across pieces and the rest at the end", () => {
    const reader = new SseLineReader();
    expect(reader.push('data: {"a"')).toEqual([]);
    expect(reader.push(":1}\r\nevent: x\n\ndata: ")).toEqual(['data: {"a":1}', "event: x", ""]);
    expect(reader.push("[DONE]")).toEqual([]);
    expect(reader.finish()).toBe("data: [DONE]");
    expect(reader.finish()).toBe("");
  });

  it("joins a long line arriving in small pieces once, its \\r\\n split between pieces", () => {
    // 4 MiB in 1 KiB pieces: rescanning the unfinished line on each piece took minutes.
    const reader = new SseLineReader();
    const piece = "x".repeat(1024);
    for (let i = 0; i < 4096; i += 1) expect(reader.push(piece)).toEqual([]);
    expect(reader.push("\r")).toEqual([]);
    const lines = reader.push("\ndata: next");
    expect(lines).toHaveLength(1);
    expect(lines[0]).toHaveLength(4 * 1024 * 1024);
    expect(lines[0]).toBe(piece.repeat(4096));
    expect(reader.push("\n\n")).toEqual(["data: next", ""]);
    expect(reader.finish()).toBe("");
  });

  it.each<[string, string, { space?: boolean; trimLine?: boolean }, string | null]>([
    ["data: {}", "data", {}, "{}"],
    ["data:{}", "data", {}, "{}"],
    ["data:{}", "data", { space: true }, null],
    ["data:  x ", "data", { space: true }, "x"],
    ["  data: x", "data", {}, null],
    ["  data: x", "data", { trimLine: true }, "x"],
    [": keep-alive", "data", { trimLine: true }, null],
    ["event: chat.end", "event", {}, "chat.end"],
    ["event: chat.end", "data", {}, null],
    ["", "data", {}, null],
  ])("%j read as %s with %j: %j", (line, field, options, value) => {
    expect(sseField(line, field, options)).toBe(value);
  });

  it("reads a streamed body to its end, the unfinished rest last", async () => {
    const encoder = new TextEncoder();
    const body = new ReadableStream<Uint8Array<ArrayBuffer>>({
      start(controller) {
        controller.enqueue(encoder.encode("data: a\nda"));
        controller.enqueue(encoder.encode("ta: b\r\ndata: c"));
        controller.close();
      },
    });
    const lines: string[] = [];
    await readSseLines(body, (line) => {
      lines.push(line);
    });
    expect(lines).toEqual(["data: a", "data: b", "data: c"]);
  });

  it("stops at the line its reader marks as the end and cancels the body", async () => {
    const encoder = new TextEncoder();
    let cancelled = false;
    const body = new ReadableStream<Uint8Array<ArrayBuffer>>({
      start(controller) {
        controller.enqueue(encoder.encode("data: a\ndata: end\ndata: late\n"));
      },
      cancel() {
        cancelled = true;
      },
    });
    const lines: string[] = [];
    await readSseLines(body, (line) => {
      lines.push(line);
      return line === "data: end";
    });
    expect(lines).toEqual(["data: a", "data: end"]);
    expect(cancelled).toBe(true);
  });
});
