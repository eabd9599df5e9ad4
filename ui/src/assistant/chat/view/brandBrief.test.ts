import { describe, expect, it } from "vitest";
import { briefText, EMPTY_BRIEF, FIELD_LIMITS, isEmptyBrief, parseBrief } from "./brandBrief";

describe("brand brief", () => {
  it.each([
    ["nothing stored", null],
    ["not JSON", "{nope"],
    ["a list", '["Acme"]'],
    ["fields of the wrong type", '{"name":7,"voice":null}'],
  ])("reads %s as an empty draft", (_, text) => {
    expect(parseBrief(text)).toEqual(EMPTY_BRIEF);
    expect(isEmptyBrief(parseBrief(text))).toBe(true);
  });

  it("keeps the known fields of a stored draft, cut to their limits", () => {
    const brief = parseBrief(JSON.stringify({ name: "Acme", voice: "x".repeat(2000), extra: "dropped" }));
    expect(brief).toEqual({ ...EMPTY_BRIEF, name: "Acme", voice: "x".repeat(FIELD_LIMITS.voice) });
  });

  it.each([
    [
      "every field",
      {
        name: " Acme  Notes ",
        primaryColour: "#2563eb",
        accentColour: "teal",
        headingFont: "Inter",
        bodyFont: "Source Serif",
        voice: "Warm,\nplain words",
      },
      [
        "- Product name: Acme Notes",
        "- Colours: primary #2563eb, accent teal",
        "- Fonts: headings in Inter, body text in Source Serif",
        "- Voice: Warm, plain words",
      ],
    ],
    [
      "only an accent and a body font",
      { accentColour: "teal", bodyFont: "Lora" },
      ["- Colours: accent teal", "- Fonts: body text in Lora"],
    ],
    ["blank fields", { name: "   ", voice: "Calm" }, ["- Voice: Calm"]],
  ])("writes the chat's brief from %s", (_, fields, lines) => {
    expect(briefText({ ...EMPTY_BRIEF, ...fields }).split("\n")).toEqual([
      "Use this brand in everything you build for this project:",
      ...lines,
    ]);
  });
});
