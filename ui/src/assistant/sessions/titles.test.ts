import { describe, expect, it } from "vitest";
import { cleanModelTitle, isSubstantive, titledByFirstMessage, titledByModel } from "./titles";
import type { ChatSession } from "./types";

const fresh: ChatSession = { id: "s", title: "New Task", updatedAt: "", messages: [] };

describe("session titles", () => {
  it.each([
    ["hi there!", false],
    ["Hey, how are you doing?", false],
    ["Hey, how's it going?", true],
    ["what's up bro", false],
    ["", false],
    ["fix the login form", true],
    ["hi hi hi hi hi hi hi hi hi", true],
    ["Bonjour", true],
  ])("%j is substantive: %s", (text, expected) => {
    expect(isSubstantive(text)).toBe(expected);
  });

  it("titles a new chat by its first substantive message, cut to 30 characters", () => {
    expect(titledByFirstMessage(fresh, "hello")).toBe(fresh);
    expect(titledByFirstMessage(fresh, "Refactor the settings store so it batches writes")).toMatchObject({
      title: "Refactor the settings store so...",
      titleProvisional: true,
    });
  });

  it.each([
    ["```ts\ncode\n```  **Fix [login]** (form)  ", "Fix login form"],
    ["New Task", null],
    ["  new chat session ", null],
    ["New Session Summary", null],
    ["``` only code ```", null],
    ["x".repeat(80), "x".repeat(72)],
  ])("cleans the model's title %j", (answer, expected) => {
    expect(cleanModelTitle(answer)).toBe(expected);
  });

  it("keeps a model title provisional only when it equals the local one", () => {
    const provisional = titledByFirstMessage(fresh, "fix the login form");
    expect(titledByModel(provisional, "Login form fix", "fix the login form")).toMatchObject({
      title: "Login form fix",
      titleProvisional: false,
    });
    expect(titledByModel(provisional, "fix the login form", "fix the login form").titleProvisional).toBe(true);
    const named = { ...fresh, title: "Mine", titleProvisional: false };
    expect(titledByModel(named, "Other", "x")).toBe(named);
  });
});
