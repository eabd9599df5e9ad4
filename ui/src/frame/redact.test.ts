import { describe, expect, it } from "vitest";
import { provideLiveSecrets, redact, redactCredentials } from "./redact";

describe("redact", () => {
  it.each([
    ["web address", "fetch https://api.example.com/v1/chat failed", "fetch [redacted endpoint] failed"],
    ["key-like word", "bad key-abcdefgh1234 here", "bad [redacted credential] here"],
    ["windows path", "at C:\\Users\\ana\\proj\\main.ts", "at [redacted local path]"],
    ["posix path", "open /home/ana/proj/src/main.ts:12", "open [redacted local path]:12"],
    ["bearer token", "Authorization: Bearer abc.DEF_123-xyz", "Authorization: Bearer [redacted credential]"],
    ["JWT", "token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig-part_1 end", "token [redacted credential] end"],
    ["OpenAI-style key", "key sk-proj-ABCDEFGHIJKLMNOPQRST used", "key [redacted credential] used"],
    ["Anthropic-style key", "sk-ant-api03-ABCDEFGHIJKLMNOPQRSTUV", "[redacted credential]"],
    ["Google-style key", "AIzaSyA1234567890abcdefghijklmnopqrstu", "[redacted credential]"],
    ["GitHub token", "ghp_0123456789abcdefghijABCDEFGHIJ", "[redacted credential]"],
    ["query key inside an address", "to https://api.example.com/v1?key=1&b=2 failed", "to [redacted endpoint] failed"],
    ["query key outside an address", "GET ?api_key=s3cret&x=1", "GET ?api_key=[redacted]&x=1"],
    [
      "all three of the base rules",
      "x https://h.io/a?k=1 token-12345678 C:\\a\\b",
      "x [redacted endpoint] [redacted credential] [redacted local path]",
    ],
    [
      "interface file address",
      "Did not parse stylesheet at 'tovrane-app://localhost/assets/index-x1.css' from /home/ana/p",
      "Did not parse stylesheet at 'tovrane-app://localhost/assets/index-x1.css' from [redacted local path]",
    ],
    [
      "interface address keeps no key",
      "tovrane-app://localhost/a.js?token=abc",
      "tovrane-app://localhost/a.js?token=[redacted]",
    ],
    ["plain text stays", "TypeError: undefined is not a function", "TypeError: undefined is not a function"],
  ])("%s", (_name, input, expected) => {
    expect(redact(input)).toBe(expected);
  });
});

describe("secrets known by value", () => {
  it("redacts the provided session token in any text, whatever its shape", () => {
    provideLiveSecrets(() => ["opaque-session-7f3a", null, "short"]);
    try {
      expect(redact("failed with opaque-session-7f3a twice: opaque-session-7f3a")).toBe(
        "failed with [redacted credential] twice: [redacted credential]",
      );
      expect(redactCredentials("x opaque-session-7f3a")).toBe("x [redacted credential]");
      expect(redact("short stays")).toBe("short stays");
    } finally {
      provideLiveSecrets(() => []);
    }
  });
});
