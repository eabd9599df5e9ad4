import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";

import { removePersistentSetting } from "../../../frame/settings";
import { CHAT_SWITCHES, writeSwitch } from "../../settings/aiSwitches";
import { contentFingerprint } from "../../storage/projectData";
import type { TurnChange } from "../../ledger/rollbackLedger";
import type { SessionMessage } from "../../sessions/types";
import { changedTurns, turnDiffRows, type DiffRow } from "./turnChanges";
import { FILE_DELETED, NO_FULL_COPY, TurnFileChanges, type TurnChangeOperations } from "./TurnFileChanges";

const at = (second: number) => new Date(Date.UTC(2026, 0, 1, 0, 0, second)).toISOString();
const msg = (
  id: string,
  role: SessionMessage["role"],
  content: string,
  second: number,
  metadata?: Record<string, unknown>,
): SessionMessage => ({
  id,
  role,
  content,
  timestamp: at(second),
  ...(metadata ? { metadata } : {}),
});

describe("turns that changed files", () => {
  const messages = [
    msg("u1", "user", "make it", 1),
    msg("t1", "activity", "Writing", 2, { tool: "write_file", linesAdded: 3, linesDeleted: 0 }),
    msg("a1", "assistant", "partial", 3),
    msg("x1", "user", "  [TERMINAL OUTPUT] npm test", 4),
    msg("a2", "assistant", "made it", 5),
    msg("u2", "user", "just explain", 6),
    msg("t2", "activity", "Reading", 7, { tool: "read_file" }),
    msg("t3", "activity", "Writing", 7, { tool: "write_file" }),
    msg("a3", "assistant", "explained", 8),
    msg("u3", "user", "delete it", 9),
    msg("t4", "activity", "Deleting", 10, { tool: "delete_file" }),
    msg("a4", "assistant", "deleted", 11),
  ];

  it("starts turns at real user messages, needs an answer and a counted file tool, and waits for the last to finish", () => {
    expect(changedTurns(messages, false)).toEqual([
      { messageId: "a2", from: Date.parse(at(1)), to: Date.parse(at(6)) },
      { messageId: "a4", from: Date.parse(at(9)) },
    ]);
    expect(changedTurns(messages, true)).toEqual([{ messageId: "a2", from: Date.parse(at(1)), to: Date.parse(at(6)) }]);
  });
});

const lines = (rows: DiffRow[]) =>
  rows.map((row) =>
    row.kind === "gap" ? `… ${row.count}` : `${row.oldNumber ?? "-"} ${row.newNumber ?? "-"} ${row.sign}${row.text}`,
  );

describe("the review panel's line diff", () => {
  const numbered = (count: number) =>
    Array.from({ length: count }, (_, index) => `line ${index + 1}`).join("\n") + "\n";
  it.each([
    ["an added file", "", "a\nb", ["- 1 +a", "- 2 +b"]],
    ["CRLF against LF folds into one unchanged run", "a\r\nb\r\n", "a\nb\n", ["… 2"]],
    ["a changed middle line", "a\nb\nc\n", "a\nB\nc\n", ["1 1  a", "2 - −b", "- 2 +B", "3 3  c"]],
    [
      "far context folded",
      numbered(12),
      numbered(12).replace("line 6\n", "line six\n"),
      [
        "… 2",
        "3 3  line 3",
        "4 4  line 4",
        "5 5  line 5",
        "6 - −line 6",
        "- 6 +line six",
        "7 7  line 7",
        "8 8  line 8",
        "9 9  line 9",
        "… 3",
      ],
    ],
  ])("%s", (_name, before, after, expected) => {
    expect(lines(turnDiffRows(before, after))).toEqual(expected);
  });

  it("shows every old line removed, then every new one added, past the table's size", () => {
    const before = Array.from({ length: 700 }, (_, index) => `old ${index}`).join("\n");
    const after = Array.from({ length: 700 }, (_, index) => `new ${index}`).join("\n");
    const rows = turnDiffRows(before, after);
    expect(rows).toHaveLength(1400);
    expect(rows[699]).toMatchObject({ sign: "−", text: "old 699" });
    expect(rows[700]).toMatchObject({ sign: "+", text: "new 0", newNumber: 1 });
  });
});

function change(
  path: string,
  state: TurnChange["state"],
  before: string | null,
  after: string | null | undefined,
): TurnChange {
  return {
    path: `/p/${path}`,
    displayPath: path,
    before,
    beforeHash: contentFingerprint(before),
    after: after as string | null,
    afterHash: contentFingerprint(after ?? null),
    state,
    added: 1,
    deleted: 2,
  };
}

describe("the changed-files card", () => {
  it("lists the files with their states, folds past five, undoes one file, and reviews each", async () => {
    const files = [
      change("src/a.ts", "applied", "old\n", "new\n"),
      change("src/gone.ts", "applied", "was\n", null),
      change("b.html", "undone", null, "<p>\n"),
      change("c.ts", "edited", "x\n", "y\n"),
      change("legacy.ts", "applied", "z\n", undefined),
      change("d.ts", "applied", "1\n", "2\n"),
      change("e.ts", "applied", "1\n", "2\n"),
    ];
    const operations: TurnChangeOperations = {
      loadTurnFileChanges: vi.fn(async () => files),
      setTurnFileChange: vi.fn(
        async (net, target) =>
          ({ ...(net as TurnChange), state: target === "before" ? "undone" : "applied" }) as TurnChange,
      ),
    };
    render(<TurnFileChanges sessionId="s1" from={10} to={20} layout="vibe" operations={operations} />);
    const card = await screen.findByRole("region", { name: "Files changed in this answer" });
    expect(operations.loadTurnFileChanges).toHaveBeenCalledWith("s1", 10, 20);
    expect(within(card).getByText("7 files changed")).toBeTruthy();
    expect(within(card).getAllByRole("listitem")).toHaveLength(5);
    fireEvent.click(within(card).getByRole("button", { name: "Show 2 more files" }));
    expect(within(card).getAllByRole("listitem")).toHaveLength(7);
    expect(within(card).getByRole("button", { name: "Show fewer" })).toBeTruthy();

    const row = (name: string) =>
      within(card)
        .getByRole("button", { name: `Review ${name}` })
        .closest("li")!;
    const undone = row("b.html");
    expect(undone.className).toContain("undone");
    expect(within(undone).getByText("Undone")).toBeTruthy();
    expect(within(undone).getByRole("button", { name: "Redo this file's changes" }).hasAttribute("disabled")).toBe(
      false,
    );
    expect(within(undone).getByRole("button", { name: "Undo this file's changes" }).hasAttribute("disabled")).toBe(
      true,
    );
    expect(within(row("c.ts")).getByText("Changed since")).toBeTruthy();
    // An undone page is not on disk, so there is nothing to open.
    expect(within(undone).queryByRole("button", { name: "Open in browser" })).toBeNull();

    fireEvent.click(within(row("src/a.ts")).getByRole("button", { name: "Undo this file's changes" }));
    await waitFor(() => expect(within(row("src/a.ts")).getByText("Undone")).toBeTruthy());
    expect(operations.setTurnFileChange).toHaveBeenCalledWith(files[0], "before");

    fireEvent.click(within(row("c.ts")).getByRole("button", { name: "Review c.ts" }));
    const panel = await screen.findByRole("dialog", { name: "Review changes" });
    expect(within(panel).getByRole("table", { name: "Changes to c.ts" }).textContent).toContain("y");
    fireEvent.click(within(panel).getByRole("button", { name: "src/gone.ts" }));
    expect(within(panel).getByText(FILE_DELETED)).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "legacy.ts" }));
    expect(within(panel).getByText(NO_FULL_COPY)).toBeTruthy();
    fireEvent.click(within(panel).getByRole("button", { name: "Close review" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });

  it("shows nothing in the dev layout unless its setting is on, or when loading fails", async () => {
    const failing = {
      loadTurnFileChanges: vi.fn(async () => Promise.reject(new Error("gone"))),
      setTurnFileChange: vi.fn(),
    };
    const errors = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const { container } = render(<TurnFileChanges sessionId="s" from={0} layout="vibe" operations={failing} />);
    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith(
        "[TurnFileChanges] Could not read file changes for this turn:",
        expect.any(Error),
      ),
    );
    expect(container.textContent).toBe("");
    const dev = {
      loadTurnFileChanges: vi.fn(async () => [change("a.ts", "applied", "1", "2")]),
      setTurnFileChange: vi.fn(),
    };
    const rendered = render(<TurnFileChanges sessionId="s" from={0} layout="dev" operations={dev} />);
    expect(rendered.container.textContent).toBe("");
    expect(dev.loadTurnFileChanges).not.toHaveBeenCalled();
  });

  it("appears and hides in open answers when its layout's switch changes", async () => {
    const operations = {
      loadTurnFileChanges: vi.fn(async () => [change("a.ts", "applied", "1", "2")]),
      setTurnFileChange: vi.fn(),
    };
    try {
      const { container } = render(<TurnFileChanges sessionId="s" from={0} layout="dev" operations={operations} />);
      const card = () => within(container).queryByRole("region", { name: "Files changed in this answer" });
      expect(card()).toBeNull();
      await act(() => writeSwitch(CHAT_SWITCHES.changesCardDev, true));
      await waitFor(() => expect(card()).toBeTruthy());
      // The other layout's switch leaves this card alone.
      await act(() => writeSwitch(CHAT_SWITCHES.changesCardVibe, false));
      expect(card()).toBeTruthy();
      await act(() => writeSwitch(CHAT_SWITCHES.changesCardDev, false));
      await waitFor(() => expect(card()).toBeNull());
    } finally {
      await removePersistentSetting(CHAT_SWITCHES.changesCardDev.key);
      await removePersistentSetting(CHAT_SWITCHES.changesCardVibe.key);
    }
  });
});
