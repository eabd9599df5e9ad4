// Words of the model picker's reasoning-effort list.

const LABELS: Record<string, string> = {
  off: "Off",
  minimal: "Min",
  low: "Low",
  medium: "Med",
  high: "High",
  xhigh: "XHigh",
  max: "Max",
};

const HINTS: Record<string, string> = {
  off: "Answers right away, without extra thinking",
  minimal: "Barely thinks; fastest replies",
  low: "Quick edits and simple questions",
  medium: "Everyday tasks",
  high: "Multi-step coding work",
  xhigh: "Hard bugs and large changes",
  max: "Slowest and most thorough",
};

export const EFFORT_FOOTER = "Applies to Chat and Agent right away";

export function effortLabel(effort: string): string {
  return LABELS[effort] ?? (effort === "" ? effort : effort[0]!.toUpperCase() + effort.slice(1));
}

export function effortHint(effort: string): string | undefined {
  return HINTS[effort];
}

/** A context window as the footer shows it: "128K context", "1M context". */
export function contextSizeLabel(tokens: number | undefined): string | null {
  if (tokens === undefined || !Number.isFinite(tokens) || tokens <= 0) return null;
  if (tokens >= 1_000_000) return `${trimZero(tokens / 1_000_000)}M context`;
  if (tokens >= 1_000) return `${trimZero(tokens / 1_000)}K context`;
  return `${tokens} context`;
}

const trimZero = (value: number) => (Math.round(value * 10) / 10).toString();
