import { expect, it } from "vitest";
import { contextSizeLabel, effortHint, effortLabel } from "./efforts";

it("labels and explains every reasoning effort, and writes context sizes short", () => {
  expect(
    ["off", "minimal", "low", "medium", "high", "xhigh", "max"].map((effort) => [
      effortLabel(effort),
      effortHint(effort),
    ]),
  ).toEqual([
    ["Off", "Answers right away, without extra thinking"],
    ["Min", "Barely thinks; fastest replies"],
    ["Low", "Quick edits and simple questions"],
    ["Med", "Everyday tasks"],
    ["High", "Multi-step coding work"],
    ["XHigh", "Hard bugs and large changes"],
    ["Max", "Slowest and most thorough"],
  ]);
  expect([200_000, 128_000, 1_048_576, 70_000, 16_384, 512, 0, undefined].map(contextSizeLabel)).toEqual([
    "200K context",
    "128K context",
    "1M context",
    "70K context",
    "16.4K context",
    "512 context",
    null,
    null,
  ]);
});
