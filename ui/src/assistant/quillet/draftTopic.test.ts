import { describe, expect, it } from "vitest";
import { draftHintText, draftHintWanted, draftRequestOf, draftTopic } from "./draftTopic";
import { DEFAULT_SETTINGS } from "./settings";

describe("the draft topic", () => {
  it.each([
    [
      "a leading line comment",
      "// A todo list with local storage\n\n",
      "python",
      "/p/app.py",
      "A todo list with local storage",
    ],
    [
      "a run of comments",
      "# Pomodoro timer\n# with a pause button\n",
      "python",
      "/p/x.py",
      "Pomodoro timer with a pause button",
    ],
    [
      "a block comment's asterisks go",
      "/**\n * Snake game\n * on a canvas\n */\n",
      "javascript",
      "/p/g.js",
      "Snake game on a canvas",
    ],
    ["a docstring", '"""Fetch weather for a city."""\n', "python", "/p/w.py", "Fetch weather for a city."],
    [
      "an html title",
      "<!DOCTYPE html>\n<html><head><title>Recipe Box</title></head>\n<body>\n</body></html>",
      "html",
      "/p/index.html",
      "Recipe Box",
    ],
    [
      "a generic title gives the h1",
      "<html><head><title>Document</title></head><body><h1>Guest <b>book</b></h1></body></html>",
      "html",
      "/p/index.html",
      "Guest book",
    ],
    ["the file name, split", "", "typescript", "/p/src/shoppingCart-store.ts", "shopping Cart store"],
    ["a generic name gives nothing", "", "typescript", "/p/src/index.ts", null],
    ["an untitled-n name gives nothing", "", "typescript", "/p/untitled-3.ts", null],
    ["a name under 3 characters gives nothing", "", "typescript", "/p/ab.ts", null],
    [
      "more than three code lines",
      "// Chess\nconst a = 1;\nconst b = 2;\nconst c = 3;\nconst d = 4;\n",
      "javascript",
      "/p/chess.js",
      null,
    ],
    [
      "three code lines still count as a draft",
      "// Chess\nconst a = 1;\nconst b = 2;\nconst c = 3;\n",
      "javascript",
      "/p/c.js",
      "Chess",
    ],
    [
      "#include lines are code",
      "// Matrix maths\n#include <a>\n#include <b>\n#include <c>\n#include <d>\n",
      "cpp",
      "/p/m.cpp",
      null,
    ],
    [
      "a shebang is not the comment",
      "#!/bin/sh\n# Back up the photos folder\n",
      "shell",
      "/p/run.sh",
      "Back up the photos folder",
    ],
    ["a text over 4000 characters", `// Long\n${" ".repeat(4001)}`, "javascript", "/p/long.js", null],
  ])("%s", (_name, text, language, path, topic) => {
    expect(draftTopic(text, language, path)).toBe(topic);
  });

  it("collapses white space and cuts the topic at 120 characters", () => {
    const topic = draftTopic(`//   ${"word ".repeat(40)}\n`, "javascript", "/p/x.js")!;
    expect(topic).toHaveLength(120);
    expect(topic).not.toMatch(/\s{2}/);
  });

  it("names the key as the platform shows it, and the request the box opens with", () => {
    expect(draftHintText("Snake game", false)).toBe("Ctrl+K to write: Snake game");
    expect(draftHintText("Snake game", true)).toBe("⌘K to write: Snake game");
    expect(draftRequestOf("Snake game")).toBe("Write a complete, working Snake game here");
  });

  it.each([
    ["off", "typescript", [], false],
    ["hybrid", "typescript", [], true],
    ["local", "typescript", [], true],
    ["hybrid", "typescript", ["typescript"], false],
    ["hybrid", "markdown", [], false],
    ["hybrid", "json", [], false],
  ] as const)("mode %s, %s, off for %j: shown %s", (mode, language, disabled, shown) => {
    expect(draftHintWanted({ ...DEFAULT_SETTINGS, mode, disabledLanguages: [...disabled] }, language)).toBe(shown);
  });
});
