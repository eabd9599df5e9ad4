import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import { createFolder, pathExists } from "../../../invoke/services";
import { DiskShell } from "../../../testing/diskShell.mjs";
import type { MemoryGitClient } from "../gitSnapshot";
import type { MemoryEntry } from "../journal";
import { createProjectMemory, type ProjectMemory } from "../projectMemory";
import { AI_SCAN_STATE_EVENT, type AiScanState } from "../scans";
import { MemoryPanel, type MemoryPanelDoors } from "./MemoryPanel";
import { EXPORT_PASSKEY_INVALID, IMPORT_PASSKEY_INVALID } from "./panelModel";

const repository: MemoryGitClient = {
  checkIfRepository: async () => ({ isRepo: true, workingDirectory: "/project", currentBranch: "main", remoteUrl: "" }),
  getStatus: async () => [],
  getCommitHistory: async () => [
    { hash: "abcdef1234567", abbreviated_hash: "abcdef1", message: "init", author: "A", date: "2026-01-01" },
  ],
  getUpstreamBranch: async () => null,
};

let disk: DiskShell;
let memory: ProjectMemory;
let project: string;
let doors: MemoryPanelDoors;
let scanState: AiScanState;
const scans: string[] = [];

function announce(state: AiScanState) {
  scanState = state;
  window.dispatchEvent(new CustomEvent(AI_SCAN_STATE_EVENT, { detail: { projectPath: project, state } }));
}

beforeEach(async () => {
  disk = new DiskShell();
  project = `${disk.root}/shop`;
  await createFolder(project);
  memory = createProjectMemory({ gitClientFor: () => repository });
  scans.length = 0;
  scanState = { status: "idle" };
  doors = {
    memory,
    runScan: async (path) => void scans.push(path),
    startAiScan: vi.fn(async () => undefined),
    saveDraft: vi.fn(async () => undefined),
    clearScan: () => announce({ status: "idle" }),
    scanState: () => scanState,
    pickFolder: vi.fn(async () => disk.root),
    pickFile: vi.fn(async () => null),
    now: () => new Date("2026-03-04T05:06:07.890Z"),
  };
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  cleanup();
  disk.dispose();
});

async function seed() {
  await memory.addEntry(project, {
    type: "bug",
    title: "Checkout total rounding",
    summary: "Totals rounded twice.",
    importance: "critical",
    created_by: "user",
    related_files: ["src/cart.ts", "src/total.ts", "src/money.ts", "src/tax.ts"],
    created_at: "2026-01-01T00:00:00.000Z",
    updated_at: "2026-01-01T00:00:00.000Z",
  });
  await memory.addEntry(project, {
    type: "decision",
    title: "Use integer cents",
    summary: "Money is stored as integer cents.",
    tags: ["money"],
    created_by: "user",
    created_at: "2026-02-01T00:00:00.000Z",
    updated_at: "2026-02-01T00:00:00.000Z",
  });
}

async function openPanel() {
  render(<MemoryPanel projectPath={project} onClose={() => undefined} doors={doors} />);
  const dialog = await screen.findByRole("dialog", { name: "Project Memory" });
  await within(dialog).findByText(/No project memory yet|Use integer cents/);
  return dialog;
}

const cardTitles = (dialog: HTMLElement) =>
  within(dialog)
    .queryAllByRole("article")
    .map((card) => card.getAttribute("aria-label"));

describe("memory panel", () => {
  it("repairs and scans on opening, lists newest first with filters, and follows journal changes", async () => {
    await seed();
    const dialog = await openPanel();
    expect(scans).toEqual([project]);
    expect((await memory.loadJournal(project)).content_repair_version).toBe(1);
    expect(cardTitles(dialog)).toEqual(["Use integer cents", "Checkout total rounding"]);
    const bug = within(dialog).getByRole("article", { name: "Checkout total rounding" });
    expect(bug.textContent).toContain("critical");
    expect(bug.textContent).toContain("+1");
    expect(bug.textContent).toContain("main@abcdef1");
    const types = within(dialog).getByRole("group", { name: "Memory types" });
    expect(
      within(types)
        .getAllByRole("button")
        .map((button) => button.textContent),
    ).toEqual(["All 2", "Bug 1", "Decision 1"]);

    fireEvent.click(within(types).getByRole("button", { name: /Bug/ }));
    expect(cardTitles(dialog)).toEqual(["Checkout total rounding"]);
    fireEvent.click(within(types).getByRole("button", { name: /All/ }));
    fireEvent.change(within(dialog).getByRole("searchbox", { name: "Filter memories" }), {
      target: { value: "MONEY" },
    });
    expect(cardTitles(dialog)).toEqual(["Use integer cents", "Checkout total rounding"]);
    fireEvent.change(within(dialog).getByRole("searchbox", { name: "Filter memories" }), {
      target: { value: "cents" },
    });
    expect(cardTitles(dialog)).toEqual(["Use integer cents"]);
    fireEvent.change(within(dialog).getByRole("searchbox", { name: "Filter memories" }), { target: { value: "" } });

    await act(() => memory.addEntry(project, { type: "note", title: "Fresh note", created_by: "user" }));
    await waitFor(() => expect(cardTitles(dialog)[0]).toBe("Fresh note"));
  });

  it("switches the mode, edits an entry, and removes one only after confirmation", async () => {
    await seed();
    const dialog = await openPanel();
    expect(dialog.textContent).toContain("Save useful long-term project memory automatically.");
    fireEvent.click(within(dialog).getByRole("radio", { name: "off" }));
    expect(dialog.textContent).toContain("Do not save new project memory.");
    await waitFor(async () => expect((await memory.loadJournal(project)).memory_mode).toBe("off"));

    fireEvent.click(within(dialog).getByRole("button", { name: "Edit Use integer cents" }));
    fireEvent.change(within(dialog).getByLabelText("Title"), { target: { value: "Store integer cents" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await within(dialog).findByRole("article", { name: "Store integer cents" });

    fireEvent.click(within(dialog).getByRole("button", { name: "Remove Checkout total rounding" }));
    const confirm = await screen.findByRole("dialog", { name: "Remove this memory?" });
    fireEvent.click(within(confirm).getByRole("button", { name: "Cancel" }));
    expect((await memory.loadJournal(project)).entries).toHaveLength(2);
    fireEvent.click(within(dialog).getByRole("button", { name: "Remove Checkout total rounding" }));
    fireEvent.click(
      within(await screen.findByRole("dialog", { name: "Remove this memory?" })).getByRole("button", {
        name: "Remove",
      }),
    );
    await waitFor(() => expect(cardTitles(dialog)).toEqual(["Store integer cents"]));
    expect((await memory.loadJournal(project)).entries.map((entry) => entry.title)).toEqual(["Store integer cents"]);
  });

  it("exports locked with a passkey from the keypad and imports it back only with that passkey", async () => {
    await seed();
    const dialog = await openPanel();
    fireEvent.click(within(dialog).getByRole("button", { name: "Export" }));
    const form = within(dialog).getByRole("form", { name: "Export project memory" });
    fireEvent.change(within(form).getByLabelText("Label (optional)"), { target: { value: "Shop notes" } });
    const keypad = within(form).getByRole("group", { name: /keypad/ });
    for (const digit of ["1", "2", "3"]) fireEvent.click(within(keypad).getByRole("button", { name: digit }));
    expect(form.textContent).toContain("Short passkeys are weak");
    fireEvent.click(within(form).getByRole("button", { name: "Export…" }));
    expect(await within(dialog).findByText(EXPORT_PASSKEY_INVALID)).toBeTruthy();
    expect(doors.pickFolder).not.toHaveBeenCalled();
    fireEvent.click(within(keypad).getByRole("button", { name: "4" }));
    fireEvent.click(within(form).getByRole("button", { name: "Export…" }));
    const name = "shop-tovrane-memory-2026-03-04T05-06-07-890Z.tovranemem";
    expect(await within(dialog).findByText(`Exported 2 memories to ${name}.`)).toBeTruthy();
    expect(await pathExists(`${disk.root}/${name}`)).toBe(true);
    cleanup();

    // Into another project: the locked file asks for its passkey.
    project = `${disk.root}/other`;
    await createFolder(project);
    doors.pickFile = vi.fn(async () => `${disk.root}/${name}`);
    const other = await openPanel();
    const unlock = async (digits: string) => {
      fireEvent.click(within(other).getByRole("button", { name: "Import" }));
      const form = await within(other).findByRole("form", { name: "Unlock memory collection" });
      fireEvent.change(within(form).getByLabelText("Passkey"), { target: { value: digits } });
      fireEvent.click(within(form).getByRole("button", { name: "Unlock and import" }));
    };
    await unlock("12");
    expect(await within(other).findByText(IMPORT_PASSKEY_INVALID)).toBeTruthy();
    await unlock("9999");
    expect(await within(other).findByText(/^Import failed: Could not unlock this memory collection/)).toBeTruthy();
    expect((await memory.loadJournal(project)).entries).toEqual([]);
    await unlock("1234");
    expect(await within(other).findByText("Imported 2, updated 0, skipped 0.")).toBeTruthy();
    await waitFor(() => expect(within(other).getAllByText("Imported")).toHaveLength(2));
  });

  it("runs the AI scan, shows its failure, and saves an edited draft or skips it", async () => {
    const dialog = await openPanel();
    fireEvent.change(within(dialog).getByLabelText("Project brief for the AI scan (optional)"), {
      target: { value: "A shop." },
    });
    fireEvent.click(within(dialog).getByRole("button", { name: "AI scan" }));
    expect(doors.startAiScan).toHaveBeenCalledWith(project, "A shop.");
    act(() => announce({ status: "running", startedAt: "t" }));
    expect((within(dialog).getByRole("button", { name: /AI scan running/ }) as HTMLButtonElement).disabled).toBe(true);
    act(() =>
      announce({
        status: "error",
        startedAt: "t",
        completedAt: "u",
        error: "The selected model could not be reached.",
      }),
    );
    expect(within(dialog).getByRole("alert").textContent).toContain(
      "AI scan failed: The selected model could not be reached.",
    );
    fireEvent.click(within(dialog).getByRole("button", { name: "Dismiss" }));
    expect(within(dialog).queryByRole("alert")).toBeNull();

    const draft = {
      id: "d1",
      title: "Shop brain",
      summary: "A shop.",
      content: "Details",
      type: "architecture",
    } as MemoryEntry;
    act(() => announce({ status: "ready", startedAt: "t", completedAt: "v", draft }));
    const preview = within(dialog).getByRole("region", { name: "AI scan draft" });
    fireEvent.change(within(preview).getByLabelText("Title"), { target: { value: "Shop profile" } });
    fireEvent.click(within(preview).getByRole("button", { name: "Save memory" }));
    await waitFor(() =>
      expect(doors.saveDraft).toHaveBeenCalledWith(
        project,
        expect.objectContaining({ id: "d1", title: "Shop profile", content: "Details" }),
      ),
    );
    fireEvent.click(within(preview).getByRole("button", { name: "Skip" }));
    expect(within(dialog).queryByRole("region", { name: "AI scan draft" })).toBeNull();
  });
});
