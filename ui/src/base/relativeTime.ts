// "How long ago" texts. Each caller keeps its own words and its own way of
// counting; this module owns the arithmetic of picking the unit.

export interface RelativeTimeStyle {
  /** The text below `justNowUnder` seconds (a time in the future included). */
  justNow: string;
  /** Seconds below which the time is "just now" (default 60). */
  justNowUnder?: number;
  /**
   * How whole units are counted: "floor" counts the units passed; "nearest"
   * rounds each unit from the elapsed time, switching unit on the exact time;
   * "cascade" rounds each unit from the rounded count of the unit below and
   * switches unit on those counts (so 59.6 minutes read as 1 hour).
   */
  counting: "floor" | "nearest" | "cascade";
  minutes: (count: number) => string;
  hours: (count: number) => string;
  /** The text for whole days, or null to hand over to `older`. */
  days: (count: number) => string | null;
  older?: (time: number, now: number) => string;
}

export function relativeTime(time: number, now: number, style: RelativeTimeStyle): string {
  const seconds = (now - time) / 1000;
  if (seconds < (style.justNowUnder ?? 60)) return style.justNow;
  let minutes: number, hours: number, days: number, inMinutes: boolean, inHours: boolean;
  if (style.counting === "cascade") {
    minutes = Math.round(Math.floor(seconds) / 60);
    hours = Math.round(minutes / 60);
    days = Math.round(hours / 24);
    inMinutes = minutes < 60;
    inHours = hours < 24;
  } else {
    const count = style.counting === "floor" ? Math.floor : Math.round;
    minutes = count(seconds / 60);
    hours = count(seconds / 3600);
    days = count(seconds / 86400);
    inMinutes = seconds / 60 < 60;
    inHours = seconds / 3600 < 24;
  }
  if (inMinutes) return style.minutes(minutes);
  if (inHours) return style.hours(hours);
  return style.days(days) ?? style.older?.(time, now) ?? "";
}
