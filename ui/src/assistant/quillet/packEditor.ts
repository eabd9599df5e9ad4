// The rules of the completion pack editor: a new pack and rule, what saving
// refuses and how it tidies a pack, reading an imported file, and the names
// of exported files.

import type { UserPack, UserPackRule } from "./packRules";

export function newRule(number: number): UserPackRule {
  return {
    id: `rule-${number}`,
    title: `Rule ${number}`,
    linePrefixPattern: "^\\s*$",
    insertText: "",
    replace: "cursor",
  };
}

export function newPack(now: number): UserPack {
  return {
    id: `custom.pack.${now}`,
    name: "New Completion Pack",
    description: "",
    enabled: true,
    languageIds: ["typescriptreact"],
    fileExtensions: ["tsx"],
    rules: [{ ...newRule(1), title: "Example rule", linePrefixPattern: "^\\s*todo$", insertText: ": ", flags: "i" }],
  };
}

/** The first reason a pack cannot be saved, or null. */
export function refusalOf(pack: UserPack): string | null {
  if (!pack.id?.trim() || !pack.name?.trim()) return "Pack id and name are required.";
  if (!Array.isArray(pack.rules) || pack.rules.length === 0) return "Add at least one rule before saving.";
  if (pack.rules.some((rule) => !rule.id?.trim() || !rule.linePrefixPattern))
    return "Every rule needs an id and trigger pattern.";
  for (const rule of pack.rules) {
    try {
      new RegExp(rule.linePrefixPattern, (rule.flags ?? "").replace(/[gy]/g, ""));
    } catch (failure) {
      return `Invalid trigger pattern: ${failure instanceof Error ? failure.message : String(failure)}`;
    }
  }
  return null;
}

const cleanList = (values: readonly string[] | undefined, extension = false) =>
  (values ?? [])
    .map((value) => value.trim().toLowerCase())
    .map((value) => (extension ? value.replace(/^\./, "") : value))
    .filter((value) => value !== "");

/** Trimmed ids and names, lower-case languages and extensions, a replace form for every rule. */
export function tidyPack(pack: UserPack): UserPack {
  return {
    ...pack,
    id: pack.id.trim(),
    name: pack.name.trim(),
    languageIds: cleanList(pack.languageIds),
    fileExtensions: cleanList(pack.fileExtensions, true),
    rules: pack.rules.map((rule) => ({ ...rule, id: rule.id.trim(), replace: rule.replace || "cursor" })),
  };
}

/** The packs of an imported file (one pack or a list), with the message to show. */
export function readImport(text: string): { packs: UserPack[]; message: string } {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch (failure) {
    const detail = failure instanceof Error && failure.message ? failure.message : "Invalid JSON file";
    return { packs: [], message: `Import failed: ${detail}` };
  }
  const entries = Array.isArray(parsed) ? parsed : [parsed];
  const packs = entries
    .filter(
      (entry): entry is UserPack =>
        !!entry &&
        typeof entry === "object" &&
        typeof (entry as UserPack).id === "string" &&
        !!(entry as UserPack).id &&
        typeof (entry as UserPack).name === "string" &&
        !!(entry as UserPack).name &&
        Array.isArray((entry as UserPack).rules),
    )
    .map((pack) => ({ ...pack, enabled: pack.enabled !== false }));
  if (packs.length === 0) return { packs, message: "No valid completion packs found in that file." };
  return { packs, message: `Imported ${packs.length} completion pack${packs.length === 1 ? "" : "s"}.` };
}

export const exportFileName = (id: string) => `${id || "tovrane-completions"}.tovrane-completions.json`;
export const EXPORT_ALL_FILE_NAME = "tovrane-completion-packs.tovrane-completions.json";
