import { describe, expect, it } from "vitest";
import { credentialHelperPlace } from "./helperPlace";

describe("credentialHelperPlace", () => {
  it.each([
    ["osxkeychain", "the macOS Keychain", false],
    ["manager", "Git Credential Manager", false],
    ["/usr/local/share/gcm-core/git-credential-Manager", "Git Credential Manager", false],
    ["libsecret", "the system keyring", false],
    ["/usr/share/doc/git/contrib/credential/gnome-keyring/git-credential-gnome-keyring", "the system keyring", false],
    ["cache --timeout=3600", "memory for a short while", false],
    ["store --file /tmp/creds", "a plain file (~/.git-credentials)", true],
    ["STORE", "a plain file (~/.git-credentials)", true],
    ["!gh auth git-credential", "the GitHub CLI", false],
    // First row wins: a keychain helper whose path says "store" is still the keychain.
    ["/opt/store/git-credential-osxkeychain", "the macOS Keychain", false],
    ["pass-helper", "git's credential helper (pass-helper)", false],
    ["", "git's credential helper", false],
    [null, "git's credential helper", false],
    [undefined, "git's credential helper", false],
  ])("%s is kept in %s", (helper, place, plainText) => {
    expect(credentialHelperPlace(helper)).toEqual({ place, plainText });
  });
});
