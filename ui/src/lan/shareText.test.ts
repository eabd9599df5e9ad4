import { describe, expect, it } from "vitest";
import { friendlyShareError, ownName, peerAge, peerText, shareSize, transferSummary } from "./shareText";

const file = (size: number) => ({ name: "f", relativePath: "f", size, bytes: [] });

describe("share panel texts", () => {
  it.each([
    ["connection refused", "Couldn’t reach that device. Make sure it’s still on and has Corvelle turned on."],
    [
      "address in use",
      "Couldn’t look for nearby devices. Check that you’re on Wi‑Fi, then turn Corvelle off and on again.",
    ],
    ["Transfer is larger than 24 MB", "That’s too big to send. Remove some files and try again."],
    [
      "Invalid LAN transfer: EOF",
      "Something was sent to you but it didn’t arrive in one piece. Ask them to try again.",
    ],
    ["boom", "Something went wrong with Corvelle. Try again."],
  ])("%j reads as the friendly text", (raw, text) => {
    expect(friendlyShareError(raw)).toBe(text);
  });

  it("sizes, ages and summaries", () => {
    expect([shareSize(1023), shareSize(1536), shareSize(5 * 1_048_576)]).toEqual(["1023 B", "1.5 KB", "5.0 MB"]);
    expect([peerAge(0, 4_000), peerAge(0, 20_000), peerAge(0, 150_000)]).toEqual(["just now", "20s ago", "3m ago"]);
    expect(transferSummary({ message: "hi", files: [file(1024), file(512)] })).toBe("Text and 2 files · 1.5 KB");
    expect(transferSummary({ message: " ", files: [] })).toBe("Nothing attached");
  });

  it("shows names from other devices as plain, capped text and keeps a real own name", () => {
    expect(peerText("Eve\u202e\u0007<b>x</b>\n\nname")).toBe("Eve <b>x</b> name");
    expect([...peerText("n".repeat(500))].length).toBe(80);
    expect([ownName(null), ownName("  "), ownName("my computer"), ownName(" Ada ")]).toEqual([
      "Tovrane Device",
      "Tovrane Device",
      "Tovrane Device",
      "Ada",
    ]);
  });
});
