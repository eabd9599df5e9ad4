// Which of a folder's own Git settings count as naming a program, and what
// turns them off; the real-git runs are in gitService.test.ts.

import { describe, expect, it } from "vitest";
import { overridesFor, programSettings } from "./gitSettingsTrust";

const listing = (scope: string, key: string, value: string) => `${scope}\0file:.git/config\0${key}\n${value}\0`;
const TRANSPORTS_OFF = ["-c", "protocol.ext.allow=never", "-c", "protocol.fd.allow=never"];

describe("command transports in a folder's settings", () => {
  it.each([
    ["protocol.ext.allow", "always", true],
    ["protocol.allow", "always", true],
    ["remote.origin.url", "ext::sh -c id", true],
    ["remote.origin.pushurl", " EXT::sh -c id", true],
    ["remote.origin.url", "fd::3,4", true],
    ["url.ext::sh -c id .insteadof", "https://example.com/", true],
    ["url.fd::5.pushinsteadof", "git@example.com:", true],
    ["remote.origin.url", "https://example.com/ext::x.git", false],
    ["remote.origin.url", "git@example.com:team/project.git", false],
    ["url.https://mirror.example/.insteadof", "https://example.com/", false],
  ])("%s = %s names a program: %s", (key, value, named) => {
    const found = programSettings(listing("local", key, value));
    expect(found).toEqual(named ? [{ key, value }] : []);
    if (named) expect(overridesFor(found)).toEqual(TRANSPORTS_OFF);
  });

  it("leaves the user's own settings alone", () => {
    expect(programSettings(listing("global", "protocol.ext.allow", "always"))).toEqual([]);
  });
});
