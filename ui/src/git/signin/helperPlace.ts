// Where git's credential helper keeps a login, in words, and whether it keeps
// it as plain text. The first matching row wins, ignoring case.

export interface HelperPlace {
  place: string;
  plainText: boolean;
}

const PLACES: ReadonlyArray<[readonly string[], string, boolean]> = [
  [["osxkeychain"], "the macOS Keychain", false],
  [["manager"], "Git Credential Manager", false],
  [["libsecret", "gnome"], "the system keyring", false],
  [["cache"], "memory for a short while", false],
  [["store"], "a plain file (~/.git-credentials)", true],
  [["gh auth"], "the GitHub CLI", false],
];

export function credentialHelperPlace(helper?: string | null): HelperPlace {
  const text = (helper ?? "").toLowerCase();
  for (const [needles, place, plainText] of PLACES) {
    if (needles.some((needle) => text.includes(needle))) return { place, plainText };
  }
  return { place: helper ? `git's credential helper (${helper})` : "git's credential helper", plainText: false };
}
