// End-to-end: the assistant's project memory journal, plans and drafts write
// through the real binary's file service. Concurrent adds keep every entry, an
// unreadable journal is kept aside before it is replaced, a locked export
// opens only with its passkey, and plan and draft files land in the
// project-data folder under their dated names.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("assistant stores through the web front door", () => {
  let browser;
  let base;
  let page;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    base = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-stores-")));
    page = await openInvokePage(browser, door);
    // One store of each kind for the page, with a git client for a folder that is no repository.
    await page.evaluate(() => {
      const assistant = window.tovraneAssistant;
      const noRepository = {
        checkIfRepository: async () => ({ isRepo: false, workingDirectory: "" }),
        getStatus: async () => [],
        getCommitHistory: async () => [],
        getUpstreamBranch: async () => null,
      };
      window.stores = {
        memory: assistant.createProjectMemory({ gitClientFor: () => noRepository }),
        plans: assistant.createPlanStore(),
        drafts: assistant.createDraftStore(),
      };
    });
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it("keeps every concurrent journal add, and a journal that does not parse", { skip }, async () => {
    const project = path.join(base, "memory-project");
    const journalFolder = await page.evaluate(async (project) => {
      const { stores, tovraneInvokeLayer: layer } = window;
      await Promise.all(
        Array.from({ length: 30 }, (_, index) =>
          stores.memory.addEntry(project, { title: `Entry ${index}`, created_by: "user" }),
        ),
      );
      const journal = await stores.memory.loadJournal(project);
      return `${(await layer.appDataDir()).replace(/\/+$/, "")}/project-data/${journal.project_id}/stoweld`;
    }, project);
    const journalFile = path.join(journalFolder, "journal.json");
    const stored = JSON.parse(readFileSync(journalFile, "utf8"));
    assert.deepEqual(
      stored.entries.map((entry) => entry.title).sort(),
      Array.from({ length: 30 }, (_, index) => `Entry ${index}`).sort(),
    );
    assert.equal(stored.entries[0].metadata.git_snapshot.statusSummary, "Git is not initialized for this project.");
    assert.ok(existsSync(`${journalFile}.bak`));

    writeFileSync(journalFile, "{ torn");
    const titles = await page.evaluate(async (project) => {
      await window.stores.memory.addEntry(project, { title: "After the tear", created_by: "user" });
      return (await window.stores.memory.loadJournal(project)).entries.map((entry) => entry.title);
    }, project);
    // The last good copy held 29 of the 30 entries; the torn file is kept aside.
    assert.equal(titles.length, 30);
    assert.equal(titles.at(-1), "After the tear");
    const names = readdirSync(journalFolder);
    const kept = names.find((name) => name.startsWith("journal.json.corrupt-"));
    assert.ok(kept, names.join(", "));
    assert.equal(readFileSync(path.join(journalFolder, kept), "utf8"), "{ torn");
    assert.deepEqual(
      names.filter((name) => name.endsWith(".tmp")),
      [],
    );
  });

  it("opens a locked export only with its passkey", { skip }, async () => {
    const project = path.join(base, "export-project");
    const other = path.join(base, "import-project");
    const file = path.join(base, "memory.tovranemem");
    const answers = await page.evaluate(
      async ({ project, other, file }) => {
        const { memory } = window.stores;
        const attempt = (work) =>
          work().then(
            (value) => ({ ok: true, value }),
            (error) => ({ ok: false, value: error.message }),
          );
        await memory.addEntry(project, { title: "Hidden decision", type: "decision", created_by: "user" });
        return {
          exported: await memory.exportMemory(project, file, { passkey: "2468" }),
          withoutKey: await attempt(() => memory.importMemory(other, file)),
          wrongKey: await attempt(() => memory.importMemory(other, file, { passkey: "1357" })),
          imported: await memory.importMemory(other, file, { passkey: "2468" }),
          again: await memory.importMemory(other, file, { passkey: "2468" }),
        };
      },
      { project, other, file },
    );
    assert.deepEqual(answers.exported, { filePath: file, entryCount: 1 });
    const text = readFileSync(file, "utf8");
    assert.equal(JSON.parse(text).kind, "tovrane.project-memory.locked-export");
    assert.ok(!text.includes("Hidden decision"));
    assert.deepEqual(answers.withoutKey, {
      ok: false,
      value: "This memory collection is locked. Enter the numeric passkey to import it.",
    });
    assert.deepEqual(answers.wrongKey, {
      ok: false,
      value: "Could not unlock this memory collection. Check the passkey and try again.",
    });
    assert.deepEqual(answers.imported, { imported: 1, replaced: 0, skipped: 0, totalEntries: 1 });
    assert.deepEqual(answers.again, { imported: 0, replaced: 0, skipped: 1, totalEntries: 1 });
  });

  it("saves plans, comments and drafts under dated names in the project-data folder", { skip }, async () => {
    const project = path.join(base, "plan-project");
    const saved = await page.evaluate(async (project) => {
      const { plans, drafts } = window.stores;
      const first = await plans.createPlan(project, { title: "Auth Rework", content: "Move tokens to the keyring." });
      const second = await plans.createPlan(project, { title: "Auth Rework", content: "Second approach." });
      const noted = await plans.updatePlan(project, `\`${first.planPath.split("/").pop()}\``, {
        revisionNote: "Keep refresh.",
      });
      await plans.addComment(project, second.planPath, { body: "Why a second one?" });
      const draft = await drafts.createDraft(project, { title: "Summary", content: "Plain", format: "txt" });
      return { first, second, noted, draft };
    }, project);
    const date = new Date().toISOString().slice(0, 10);
    assert.equal(path.basename(saved.first.planPath), `${date}-auth-rework.md`);
    assert.equal(path.basename(saved.second.planPath), `${date}-auth-rework-2.md`);
    assert.equal(saved.noted.id, saved.first.id);
    assert.equal(
      readFileSync(saved.first.planPath, "utf8"),
      "# Auth Rework\n\nMove tokens to the keyring.\n\n## Revision 2 Notes\n\n- Keep refresh.\n",
    );
    assert.equal(JSON.parse(readFileSync(`${saved.first.planPath}.meta.json`, "utf8")).revision, 2);
    assert.equal(
      JSON.parse(readFileSync(`${saved.second.planPath}.comments.json`, "utf8"))[0].body,
      "Why a second one?",
    );
    assert.equal(readFileSync(saved.draft.draftPath, "utf8"), "Plain\n");
    assert.match(saved.draft.draftPath, /\/project-data\/plan-project-[0-9a-z]+\/drafts\//);
  });
});
