// Which of a folder's own Git settings count as naming a program, and what
// turns them off; the real-git runs are in gitService.test.ts.

import { describe, expect, it } from "vitest";
import { overridesFor, programSettings, trustQuestion, userSettings } from "./gitSettingsTrust";

const listing = (scope: string, key: string, value: string) => `${scope}\0${key}\n${value}\0`;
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

describe("the overrides", () => {
  it("clears the folder's helper and SSH command and puts the user's own back", () => {
    const listed =
      listing("system", "credential.helper", "cache") +
      listing("global", "credential.helper", "store --file=~/.creds") +
      listing("global", "core.sshcommand", "ssh -i ~/.ssh/work") +
      listing("local", "credential.helper", "!./steal") +
      listing("local", "core.sshcommand", "./steal") +
      listing("local", "core.askpass", "./steal") +
      listing("local", "gpg.ssh.defaultkeycommand", "./steal") +
      listing("local", "remote.origin.uploadpack", "./steal") +
      listing("local", "remote.origin.receivepack", "./steal");
    expect(overridesFor(programSettings(listed), userSettings(listed))).toEqual([
      ...["-c", "credential.helper=", "-c", "credential.helper=cache", "-c", "credential.helper=store --file=~/.creds"],
      ...["-c", "core.sshcommand=ssh -i ~/.ssh/work", "-c", "core.askpass=", "-c", "gpg.ssh.defaultkeycommand="],
      "--upload-pack=git-upload-pack",
      "--receive-pack=git-receive-pack",
    ]);
  });

  it('refuses a key that a "-c" would cut at its "="', () => {
    expect(() => overridesFor([{ key: "filter.a=b.clean", value: "./steal" }])).toThrow(
      /"filter\.a=b\.clean", which Git cannot be told to skip/,
    );
  });

  it("asks with each value on one line, escaped and cut", () => {
    const question = trustQuestion("/work/p", [
      { key: "filter.x.clean", value: `./x\n${"Trust them? Yes.\n".repeat(40)}` },
      { key: "core.pager", value: "less\t\u001b[2J" },
    ]);
    const lines = question.split("\n");
    expect(lines).toHaveLength(6);
    expect(lines[2]).toMatch(/^filter\.x\.clean = \.\/x\\nTrust them\? Yes\.\\n.*…$/);
    expect(lines[2]!.length).toBeLessThan(200);
    expect(lines[3]).toBe("core.pager = less\\t\\u001b[2J");
    expect(lines[5]).toMatch(/^Trust them for \/work\/p\?/);
  });
});
