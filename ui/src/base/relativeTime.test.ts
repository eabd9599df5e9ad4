import { describe, expect, it } from "vitest";
import { relativeTime, type RelativeTimeStyle } from "./relativeTime";

const style = (counting: RelativeTimeStyle["counting"], extra: Partial<RelativeTimeStyle> = {}): RelativeTimeStyle => ({
  justNow: "now",
  counting,
  minutes: (count) => `${count}m`,
  hours: (count) => `${count}h`,
  days: (count) => (count < 7 ? `${count}d` : null),
  older: () => "long ago",
  ...extra,
});

const SECOND = 1000;
const MINUTE = 60 * SECOND;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

describe("relative time", () => {
  it.each<[RelativeTimeStyle["counting"], number, string]>([
    ["floor", -5 * SECOND, "now"],
    ["floor", 59 * SECOND, "now"],
    ["floor", 60 * SECOND, "1m"],
    ["floor", 119 * SECOND, "1m"],
    ["floor", 59 * MINUTE + 59 * SECOND, "59m"],
    ["floor", 23 * HOUR + 59 * MINUTE, "23h"],
    ["floor", 6 * DAY + 23 * HOUR, "6d"],
    ["floor", 7 * DAY, "long ago"],
    ["nearest", 90 * SECOND, "2m"],
    ["nearest", 59 * MINUTE + 50 * SECOND, "60m"],
    ["nearest", 60 * MINUTE, "1h"],
    ["nearest", 23 * HOUR + 40 * MINUTE, "24h"],
    ["cascade", 90 * SECOND, "2m"],
    ["cascade", 59 * MINUTE + 50 * SECOND, "1h"],
    ["cascade", 89 * MINUTE + 30 * SECOND, "2h"],
    ["cascade", 23 * HOUR + 40 * MINUTE, "1d"],
  ])("%s counting of %i ms: %s", (counting, elapsed, text) => {
    expect(relativeTime(1_000_000_000_000 - elapsed, 1_000_000_000_000, style(counting))).toBe(text);
  });

  it("moves the end of just now and says nothing past the days without an older text", () => {
    expect(relativeTime(0, 44 * SECOND, style("nearest", { justNowUnder: 45 }))).toBe("now");
    expect(relativeTime(0, 45 * SECOND, style("nearest", { justNowUnder: 45 }))).toBe("1m");
    expect(relativeTime(0, 8 * DAY, style("floor", { older: undefined }))).toBe("");
  });
});
