// The brand brief of the vibe view: what the user fills in once (name,
// colours, fonts, voice), kept as a draft per project in the page's storage,
// and the text the chat gets from it.

export const BRAND_DRAFT_PREFIX = "tovrane:brand-studio-draft:";

export interface BrandBrief {
  name: string;
  primaryColour: string;
  accentColour: string;
  headingFont: string;
  bodyFont: string;
  voice: string;
}

export const EMPTY_BRIEF: BrandBrief = {
  name: "",
  primaryColour: "",
  accentColour: "",
  headingFont: "",
  bodyFont: "",
  voice: "",
};

/** Longest text kept per field: a brief, not a document. */
export const FIELD_LIMITS: Record<keyof BrandBrief, number> = {
  name: 80,
  primaryColour: 40,
  accentColour: 40,
  headingFont: 80,
  bodyFont: 80,
  voice: 600,
};

const FIELDS = Object.keys(EMPTY_BRIEF) as (keyof BrandBrief)[];

export const brandDraftKey = (projectPath: string) => `${BRAND_DRAFT_PREFIX}${projectPath}`;

/** A stored draft; anything unreadable reads as empty fields. */
export function parseBrief(text: string | null): BrandBrief {
  if (text === null) return { ...EMPTY_BRIEF };
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { ...EMPTY_BRIEF };
  }
  const brief = { ...EMPTY_BRIEF };
  if (typeof parsed !== "object" || parsed === null) return brief;
  const stored = parsed as Record<string, unknown>;
  for (const field of FIELDS) {
    const value = stored[field];
    if (typeof value === "string") brief[field] = value.slice(0, FIELD_LIMITS[field]);
  }
  return brief;
}

export const isEmptyBrief = (brief: BrandBrief) => FIELDS.every((field) => brief[field].trim() === "");

/** The request for the chat: only the fields the user filled, one line each. */
export function briefText(brief: BrandBrief): string {
  const value = (field: keyof BrandBrief) => brief[field].trim().replace(/\s+/g, " ");
  const pair = (first: string, firstValue: string, second: string, secondValue: string) =>
    [firstValue && `${first} ${firstValue}`, secondValue && `${second} ${secondValue}`].filter(Boolean).join(", ");
  const lines = [
    value("name") && `- Product name: ${value("name")}`,
    pair("primary", value("primaryColour"), "accent", value("accentColour")) &&
      `- Colours: ${pair("primary", value("primaryColour"), "accent", value("accentColour"))}`,
    pair("headings in", value("headingFont"), "body text in", value("bodyFont")) &&
      `- Fonts: ${pair("headings in", value("headingFont"), "body text in", value("bodyFont"))}`,
    value("voice") && `- Voice: ${value("voice")}`,
  ].filter(Boolean);
  return ["Use this brand in everything you build for this project:", ...lines].join("\n");
}
