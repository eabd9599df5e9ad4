// "Move to…" and "Copy to…": a searchable, ranked list of the project's
// folders with the recent destinations first; blocked folders say why.

import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useMemo, useState } from "react";
import type { ExplorerModel } from "./explorerModel";
import { longestWord, rankFolders, readRecentFolders, uniqueInProject, type PickerCandidate } from "./folderPicker";
import { nameOf, parentOf, relativePath, samePath } from "../base/paths";
import { projectDisplayName, type TreeNode } from "./paths";
import { blockedReason, itemsSummary, type TransferMode } from "./transfer";

const collator = new Intl.Collator(undefined);

export function FolderPicker({
  model,
  items,
  initialMode,
  onClose,
}: {
  model: ExplorerModel;
  items: TreeNode[];
  initialMode: TransferMode;
  onClose: () => void;
}) {
  const project = model.project;
  const [mode, setMode] = useState(initialMode);
  const [query, setQuery] = useState("");
  const [found, setFound] = useState<string[]>([]);
  const [highlight, setHighlight] = useState(0);
  const recent = useMemo(() => uniqueInProject(readRecentFolders(project), project), [project]);
  const treeFolders = useMemo(
    () =>
      model
        .getState()
        .rows.filter((row) => row.is_dir)
        .map((row) => row.path),
    [model],
  );
  const trimmed = query.trim().toLowerCase();

  useEffect(() => {
    if (!trimmed) return;
    let current = true;
    const timer = setTimeout(() => {
      model
        .searchFolders(longestWord(trimmed))
        .then((paths) => current && setFound(paths))
        .catch(() => current && setFound([]));
    }, 120);
    return () => {
      current = false;
      clearTimeout(timer);
    };
  }, [trimmed, model]);

  const rows = useMemo<(PickerCandidate & { heading?: string })[]>(() => {
    const candidate = (path: string, isRecent: boolean): PickerCandidate => ({
      path,
      relative: samePath(path, project) ? projectDisplayName(project) : relativePath(path, project),
      recent: isRecent,
    });
    if (!trimmed) {
      const recentRows = recent.map((path, index) => ({
        ...candidate(path, true),
        heading: index === 0 ? "Recent" : undefined,
      }));
      const folders = uniqueInProject([project, ...treeFolders], project)
        .map((path) => candidate(path, false))
        .sort((a, b) =>
          collator.compare(samePath(a.path, project) ? "" : a.relative, samePath(b.path, project) ? "" : b.relative),
        )
        .slice(0, 60)
        .map((row, index) => ({ ...row, heading: index === 0 ? "Folders" : undefined }));
      return [...recentRows, ...folders];
    }
    const recentKeys = new Set(recent);
    const all = uniqueInProject([project, ...recent, ...treeFolders, ...found], project);
    return rankFolders(
      all.map((path) => candidate(path, recentKeys.has(path))),
      trimmed,
    );
  }, [trimmed, recent, treeFolders, found, project]);

  const blocked = (path: string) => blockedReason(items, path, mode);
  const firstOpen = rows.findIndex((row) => !blocked(row.path));
  const current = rows[highlight] && !blocked(rows[highlight]!.path) ? highlight : firstOpen;

  const step = (direction: 1 | -1) => {
    for (let index = current + direction; index >= 0 && index < rows.length; index += direction) {
      if (!blocked(rows[index]!.path)) {
        setHighlight(index);
        return;
      }
    }
  };
  const pick = (path: string) => {
    onClose();
    void model.runTransfer(items, path, mode);
  };
  const word = mode === "move" ? "Move" : "Copy";

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog folder-picker"
          aria-describedby={undefined}
          onKeyDown={(event) => {
            if (event.key === "ArrowDown") step(1);
            else if (event.key === "ArrowUp") step(-1);
            else if (event.key === "Enter" && rows[current]) pick(rows[current]!.path);
            else if (event.key === "Tab") setMode((value) => (value === "move" ? "copy" : "move"));
            else return;
            event.preventDefault();
          }}
        >
          <Dialog.Title>{`${word} ${itemsSummary(items)} to…`}</Dialog.Title>
          <div className="folder-picker-modes" role="radiogroup" aria-label="Mode">
            <button
              type="button"
              role="radio"
              aria-checked={mode === "move"}
              className={mode === "move" ? "primary" : undefined}
              title="Take it out of where it is now"
              onClick={() => setMode("move")}
            >
              Move
            </button>
            <button
              type="button"
              role="radio"
              aria-checked={mode === "copy"}
              className={mode === "copy" ? "primary" : undefined}
              title="Leave the original where it is"
              onClick={() => setMode("copy")}
            >
              Copy
            </button>
          </div>
          <input
            className="folder-picker-search"
            aria-label="Folder"
            placeholder="Type part of a folder name…"
            autoFocus
            value={query}
            onChange={(event) => {
              setQuery(event.target.value);
              setHighlight(0);
            }}
          />
          <ul className="folder-picker-rows" role="listbox" aria-label="Folders">
            {rows.length === 0 && <li className="folder-picker-empty">{`No folder matches “${query.trim()}”`}</li>}
            {rows.map((row, index) => {
              const reason = blocked(row.path);
              const isRoot = samePath(row.path, project);
              const parent = isRoot
                ? "Project root"
                : samePath(parentOf(row.path), project)
                  ? projectDisplayName(project)
                  : relativePath(parentOf(row.path), project);
              return (
                <li key={`${row.heading ?? ""}${row.path}${row.recent}`} role="presentation">
                  {row.heading && <div className="folder-picker-heading">{row.heading}</div>}
                  <button
                    type="button"
                    role="option"
                    aria-selected={index === current}
                    disabled={reason !== null}
                    className={`folder-picker-row${index === current ? " highlighted" : ""}`}
                    onMouseEnter={() => reason === null && setHighlight(index)}
                    onClick={() => pick(row.path)}
                  >
                    <span className="folder-picker-name">
                      {isRoot ? projectDisplayName(project) : nameOf(row.path)}
                    </span>
                    <span className="folder-picker-parent">{parent}</span>
                    <span className="folder-picker-note">{reason ?? (index === current ? `${word} here ↵` : "")}</span>
                  </button>
                </li>
              );
            })}
          </ul>
          <p className="folder-picker-footer">{`↑↓ choose · Enter ${mode} · Tab switch move/copy · Esc close`}</p>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
