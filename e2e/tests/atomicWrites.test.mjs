// End-to-end: the page's atomic writes through the real binary's file
// service. The first write into a folder removes the temporary files an
// earlier run left there (a crash or a kill between write and rename), and
// keeps a write in flight and every file without the writer's mark. At start the page
// removes those an earlier run left in its own data folders, even where the
// file itself never came to be, and leaves the explorer's holding folder.

import assert from "node:assert/strict";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  mkdtempSync,
  readdirSync,
  readFileSync,
  realpathSync,
  rmSync,
  utimesSync,
  writeFileSync,
} from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { frameSuite, openFrame, startFrameDoor } from "../lib/framePage.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";
import { until } from "../lib/until.mjs";

const setUp = await startFrameDoor();
const { skip } = setUp;
const hourAgo = Date.now() - 3600_000;
const name = (target, time) => `${target}.tovrane-write-${time.toString(36)}abc123.tmp`;
// A person's names beside a file, some of them reading like a time since 2024: never the writer's.
const USERS_NAMES = [
  "notes.txt.lunchnotes.tmp",
  "notes.txt.mondaybackup.tmp",
  "notes.txt.march2025.tmp",
  `notes.txt.${hourAgo.toString(36)}abc123.tmp`,
  "backup.2024010112.tmp",
];

describe("atomic writes through the web front door", () => {
  const suite = frameSuite(setUp);
  let base;
  let page;

  before(async () => {
    if (skip) return;
    base = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-atomic-")));
    page = await openInvokePage(suite.browser, suite.door);
  });

  after(async () => {
    await page?.close();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it("removes what an earlier run left beside its files and keeps the rest", { skip }, async () => {
    const files = {
      "settings.json": "{}",
      [name("settings.json", hourAgo)]: "left by a killed run",
      [name("settings.json", hourAgo + 1)]: "left by another",
      "session.json": "{}",
      [name("session.json", hourAgo)]: "left beside another file of the folder",
      // Started before this page but still being written (by another window).
      [name("settings.json", hourAgo + 2)]: "in flight",
      backup: "mine",
      "notes.txt": "mine",
      ...Object.fromEntries(USERS_NAMES.map((file) => [file, "mine too"])),
    };
    for (const [file, text] of Object.entries(files)) writeFileSync(path.join(base, file), text);
    chmodSync(path.join(base, USERS_NAMES[0]), 0o444);
    const old = new Date(hourAgo);
    for (const file of Object.keys(files))
      if (file !== name("settings.json", hourAgo + 2)) utimesSync(path.join(base, file), old, old);

    const written = await page.evaluate(
      (target) => window.tovraneInvokeLayer.writeTextFileAtomically(target, '{"theme":"dark"}').then(() => "ok"),
      path.join(base, "settings.json"),
    );
    assert.equal(written, "ok");
    assert.equal(readFileSync(path.join(base, "settings.json"), "utf8"), '{"theme":"dark"}');
    assert.deepEqual(
      readdirSync(base).sort(),
      [
        "backup",
        "notes.txt",
        ...USERS_NAMES,
        "session.json",
        "settings.json",
        name("settings.json", hourAgo + 2),
      ].sort(),
    );
  });

  it("writes a name of the longest a folder holds and sweeps only its own cut temporaries", { skip }, async () => {
    const folder = path.join(base, "long");
    mkdirSync(folder);
    // 233 bytes: its temporary's name must be cut, between two characters.
    const long = `${"é".repeat(115)}.md`;
    const ending = `.tovrane-write-${hourAgo.toString(36)}abc123.tmp`;
    const files = {
      [long]: "old",
      // An earlier run's temporary of it: as much of the name as fits.
      [`${"é".repeat(111)}${ending}`]: "left by a killed run",
      // A shorter start of the same name is not how the writer cuts: a person's.
      [`${"é".repeat(110)}${ending}`]: "mine",
    };
    const old = new Date(hourAgo);
    for (const [file, text] of Object.entries(files)) {
      writeFileSync(path.join(folder, file), text);
      utimesSync(path.join(folder, file), old, old);
    }
    const written = await page.evaluate(
      ([target, text]) => window.tovraneInvokeLayer.writeTextFileAtomically(target, text).then(() => "ok", String),
      [path.join(folder, long), "new"],
    );
    assert.equal(written, "ok");
    assert.equal(readFileSync(path.join(folder, long), "utf8"), "new");
    assert.deepEqual(readdirSync(folder).sort(), [long, `${"é".repeat(110)}${ending}`].sort());
  });

  it("at start removes an earlier run's leftovers in the page's own data folders", { skip }, async () => {
    const data = path.join(setUp.home, "data", "com.tovrane.agent.app");
    const sessions = path.join(data, "project-data", "demo-1abc", "vibe-sessions");
    const files = {
      // A new session killed before its first rename: no file beside it.
      [path.join(sessions, name("chat-1.json", hourAgo))]: ["gone", "{}"],
      [path.join(sessions, "chat-1", "attachments", name("shot.png", hourAgo))]: ["gone", "png"],
      [path.join(data, "settings", name("settings.json", hourAgo))]: ["gone", "{}"],
      [path.join(data, "completion-packs", name("packs.json", hourAgo))]: ["gone", "[]"],
      [path.join(data, name("saved-messages.json", hourAgo))]: ["gone", "[]"],
      // Touched just now: another window's write in flight.
      [path.join(sessions, name("chat-2.json", hourAgo))]: ["kept", "{}"],
      // The user's own file, parked by the explorer's delete.
      [path.join(data, "explorer-holding", `${Date.now()}-k3j4h2`, "0", name("notes.txt", hourAgo))]: ["kept", "mine"],
      // A person's names, even in the page's own folders.
      ...Object.fromEntries(USERS_NAMES.map((file) => [path.join(data, "settings", file), ["kept", "mine"]])),
    };
    const old = new Date(hourAgo);
    const soon = new Date(Date.now() + 3600_000);
    for (const [file, [, text]] of Object.entries(files)) {
      mkdirSync(path.dirname(file), { recursive: true });
      writeFileSync(file, text);
      const inFlight = file.endsWith(name("chat-2.json", hourAgo));
      utimesSync(file, inFlight ? soon : old, inFlight ? soon : old);
    }

    const frame = await openFrame(suite.browser, suite.door);
    try {
      const gone = Object.entries(files).filter(([, [fate]]) => fate === "gone");
      // The sweep waits until the window has settled.
      await until(() => !gone.some(([file]) => existsSync(file)), "the leftovers to be removed").catch(() => {});
      assert.deepEqual(
        gone.map(([file]) => file).filter((file) => existsSync(file)),
        [],
      );
      for (const [file, [fate]] of Object.entries(files)) if (fate === "kept") assert.ok(existsSync(file), file);
    } finally {
      await frame.close();
    }
  });
});
