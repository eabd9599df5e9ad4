// The command palette: matching commands, then matching workspace files.
// Each opening clears the query and selects the first row.

import * as Dialog from "@radix-ui/react-dialog";
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from "react";
import { isActionEnabled, PALETTE_ACTIONS, runAction } from "../frame/actions";
import {
  PALETTE_COMMANDS,
  paletteRows,
  rowTitle,
  type PaletteCommand,
  type PaletteFile,
  type PaletteRow,
} from "../frame/palette";
import { closePalette, usePaletteOpen } from "../frame/paletteStore";
import { canOpenFiles, openProjectFile, useProjectFiles } from "../frame/project";
import { useReturnFocus } from "../components/returnFocus";

/** The files are the project's flat list, as the project controller reports it. */
export function CommandPalette({
  commands = PALETTE_COMMANDS,
  files: givenFiles,
}: {
  commands?: readonly PaletteCommand[];
  files?: readonly PaletteFile[];
}) {
  const projectFiles = useProjectFiles();
  const files = givenFiles ?? projectFiles;
  const open = usePaletteOpen();
  // Closed, it draws nothing: its dialog's parts would otherwise render on
  // the first screen and on each change of the project's files.
  if (!open) return null;
  return <OpenPalette commands={commands} files={files} />;
}

function OpenPalette({ commands, files }: { commands: readonly PaletteCommand[]; files: readonly PaletteFile[] }) {
  const returnFocus = useReturnFocus();
  return (
    <Dialog.Root open onOpenChange={(next) => !next && closePalette()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop palette-backdrop" />
        <Dialog.Content className="palette" aria-describedby={undefined} onCloseAutoFocus={returnFocus}>
          <Dialog.Title className="visually-hidden">Command palette</Dialog.Title>
          <PaletteBody commands={commands} files={files} />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function rowEnabled(row: PaletteRow): boolean {
  return row.kind === "file"
    ? canOpenFiles()
    : PALETTE_ACTIONS[row.id] !== undefined && isActionEnabled(PALETTE_ACTIONS[row.id]!);
}

function runRow(row: PaletteRow) {
  if (!rowEnabled(row)) return;
  closePalette();
  if (row.kind === "file") openProjectFile(row.path);
  else runAction(PALETTE_ACTIONS[row.id]!);
}

const rowKey = (row: PaletteRow) => `${row.kind}:${row.id}`;
// Taken from the row rather than its place, so that a row that only moves
// between two keys is left as it is.
const rowElementId = (row: PaletteRow) => `palette-row-${row.kind}-${encodeURIComponent(row.id)}`;

function PaletteBody({ commands, files }: { commands: readonly PaletteCommand[]; files: readonly PaletteFile[] }) {
  const [query, setQuery] = useState("");
  const [selected, setSelected] = useState(0);
  const rows = useMemo(() => paletteRows(query, commands, files), [query, commands, files]);
  // One hover handler for every query, so the rows' props stay equal.
  const shownRows = useRef(rows);
  useLayoutEffect(() => {
    shownRows.current = rows;
  }, [rows]);
  const hover = useCallback((key: string) => {
    const index = shownRows.current.findIndex((row) => rowKey(row) === key);
    if (index >= 0) setSelected(index);
  }, []);

  function run(index: number) {
    const row = rows[index];
    if (row) runRow(row);
  }

  // A row chosen with the arrow keys is scrolled into view; one under the
  // pointer is already there, and scrolling would move another row under it.
  const keyed = useRef(false);
  function onKeyDown(event: React.KeyboardEvent) {
    if (event.key === "ArrowDown") setSelected((index) => Math.min(rows.length - 1, index + 1));
    else if (event.key === "ArrowUp") setSelected((index) => Math.max(0, index - 1));
    else if (event.key === "Enter") run(selected);
    else return;
    keyed.current = event.key !== "Enter";
    event.preventDefault();
  }

  const activeId = rows[selected] ? rowElementId(rows[selected]!) : undefined;
  useLayoutEffect(() => {
    if (!keyed.current || activeId === undefined) return;
    keyed.current = false;
    document.getElementById(activeId)?.scrollIntoView?.({ block: "nearest" });
  }, [activeId]);
  return (
    <>
      <div className="palette-input-row">
        <input
          className="palette-input"
          autoFocus
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-rows"
          aria-activedescendant={activeId}
          aria-label="Search commands, files, or actions"
          placeholder="Search commands, files, or actions..."
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setSelected(0);
          }}
          onKeyDown={onKeyDown}
        />
        <kbd className="palette-hint">ESC</kbd>
      </div>
      <ul className="palette-rows" id="palette-rows" role="listbox" aria-label="Results">
        {rows.map((row, index) => (
          <PaletteRowItem
            key={rowKey(row)}
            row={row}
            selected={index === selected}
            enabled={rowEnabled(row)}
            onHover={hover}
          />
        ))}
      </ul>
      {rows.length === 0 && <p className="palette-empty">No matches found for &quot;{query}&quot;</p>}
      <footer className="palette-footer">
        <span>
          <kbd>↑↓</kbd> Navigate
        </span>
        <span>
          <kbd>ENTER</kbd> Select
        </span>
        <span className="palette-brand">TOVRANE RAPID ACCESS</span>
      </footer>
    </>
  );
}

// Row objects are made anew for every query; a row is the same when its kind and id are.
const sameRow = (before: RowProps, after: RowProps) =>
  before.row.kind === after.row.kind &&
  before.row.id === after.row.id &&
  before.row.label === after.row.label &&
  before.selected === after.selected &&
  before.enabled === after.enabled &&
  before.onHover === after.onHover;

interface RowProps {
  row: PaletteRow;
  selected: boolean;
  enabled: boolean;
  onHover: (key: string) => void;
}

const PaletteRowItem = memo(function PaletteRowItem({ row, selected, enabled, onHover }: RowProps) {
  return (
    <li
      id={rowElementId(row)}
      role="option"
      aria-selected={selected}
      aria-disabled={!enabled}
      className={`palette-row${selected ? " selected" : ""}${enabled ? "" : " disabled"}`}
      onPointerMove={() => onHover(rowKey(row))}
      onClick={() => runRow(row)}
    >
      <span className="palette-row-title">{rowTitle(row.label)}</span>
      {row.kind === "file" && <span className="palette-row-path">{row.path}</span>}
      <span className="palette-row-kind">{row.kind}</span>
      {selected && <kbd className="palette-row-enter">ENTER</kbd>}
    </li>
  );
}, sameRow);
