// The search panel: query and switches, folder filters, the streamed results
// in a virtual list, replace with ticks and previews, undo and history, drawn
// from its model (searchPanelModel), which holds the state and the actions.

import * as Popover from "@radix-ui/react-popover";
import { ChevronDown, ChevronRight, FileText, Folder, Replace, X } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { VirtualList } from "../components/VirtualList";
import type { WorkspaceSearchRow } from "../invoke";
import {
  buildTargets,
  confirmText,
  displayPath,
  fileSpotKeys,
  folderChoices,
  formatCount,
  highlightPieces,
  isSelectable,
  limitText,
  moreNamesText,
  previewReplacement,
  rowHeight,
  rowSpotKeys,
  SEARCH_IN_FILE_EVENT,
  spotKey,
  statusText,
  workspaceOf,
  type FileTreeItem,
  type ResultRow,
} from "./searchModel";
import {
  createSearchPanelModel,
  type OpenLocation,
  type SearchPanelModel,
  type SearchPanelState,
} from "./searchPanelModel";
import "./search.css";
import { onWindowEvent } from "../base/windowEvents";

export interface SearchPanelProps {
  visible: boolean;
  /** The workspace's file tree (for the folder chooser); its first item's parent is the workspace folder. */
  files?: FileTreeItem[];
  onOpenLocation?: OpenLocation;
  /** Paths of editor tabs with unsaved changes. */
  getUnsavedPaths?: () => string[];
}

// Made once: the same element each render lets React skip the icons while
// batches stream in.
const OPEN_ICON = <ChevronDown size={14} aria-hidden />;
const CLOSED_ICON = <ChevronRight size={14} aria-hidden />;
const NAME_ICON = <FileText size={14} aria-hidden />;

// The file's name first and whole, its folder after it, shortened at its end when the panel is narrow:
// a long path cut at its end hid the name.
function FileLabel({ relative }: { relative: string }) {
  const cut = Math.max(relative.lastIndexOf("/"), relative.lastIndexOf("\\"));
  return (
    <span className="search-file-label" title={relative}>
      <span className="search-file-name">{relative.slice(cut + 1)}</span>
      {cut > 0 && <span className="search-file-folder">{relative.slice(0, cut)}</span>}
    </span>
  );
}

/** One model per mounted panel, following its searches' batches while mounted. */
function useSearchPanelModel() {
  const [model] = useState(createSearchPanelModel);
  useEffect(() => model.start(), [model]);
  return [model, useSyncExternalStore(model.subscribe, model.getState)] as const;
}

export function SearchPanel({ visible, files = [], onOpenLocation, getUnsavedPaths }: SearchPanelProps) {
  const [model, state] = useSearchPanelModel();
  const { query, replacement, options, replaceMode, history, selected } = state;
  const { results: current, searching, elapsedMs, confirmation, outcome, message, replacing } = state;
  const { rows, targets, tickedCount, nothingFound, hint } = model.view(state);
  const searchBox = useRef<HTMLInputElement>(null);
  const idBase = useId();
  const rowId = (index: number) => `${idBase}row-${index}`;
  const unsaved = () => getUnsavedPaths?.() ?? [];

  useEffect(() => {
    if (visible) searchBox.current?.select();
  }, [visible]);

  useEffect(() => {
    return onWindowEvent(SEARCH_IN_FILE_EVENT, (sent) => {
      const detail = sent ?? {};
      model.searchInFile(detail.path ?? detail.filename);
      searchBox.current?.focus();
    });
  }, [model]);

  const heightOf = useCallback((index: number) => rowHeight(rows[index]!), [rows]);
  const onKeyDown = (event: React.KeyboardEvent, inSearchBox: boolean) => {
    if (model.pressKey(event.key, inSearchBox, onOpenLocation)) event.preventDefault();
  };

  const renderRow = (index: number) =>
    drawRow({ model, state, row: rows[index]!, index, id: rowId(index), open: onOpenLocation, unsaved });

  return (
    <section className="search-panel" aria-label="Search" data-testid="search-panel">
      <div className="search-controls">
        <div className="search-box-row">
          <input
            ref={searchBox}
            className="search-input"
            aria-label="Search"
            aria-activedescendant={selected !== null && rows[selected] ? rowId(selected) : undefined}
            placeholder="Search files and text"
            value={query}
            onChange={(event) => model.setQuery(event.target.value)}
            onKeyDown={(event) => onKeyDown(event, true)}
          />
          <button
            type="button"
            className="search-switch"
            aria-pressed={replaceMode}
            title={replaceMode ? "Hide replace" : "Replace text across files"}
            aria-label={replaceMode ? "Hide replace" : "Replace text across files"}
            onClick={model.toggleReplaceMode}
          >
            <Replace size={14} aria-hidden />
          </button>
        </div>
        {replaceMode && (
          <div className="search-box-row">
            <input
              className="search-input"
              aria-label="Replace"
              placeholder={options.usePattern ? "Replace with ($1 reuses a group)" : "Replace with"}
              value={replacement}
              onChange={(event) => model.setReplacement(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                  event.preventDefault();
                  model.askToReplace(targets);
                }
              }}
            />
            <button
              type="button"
              disabled={searching || replacing || tickedCount === 0}
              onClick={() => model.askToReplace(targets)}
            >
              {replacing ? "Replacing…" : "Replace all"}
            </button>
          </div>
        )}
        <SearchFilters model={model} state={state} files={files} />
        <div className="search-status" role="status">
          {statusText({ query, searching, results: current, includeIgnored: options.includeIgnored, elapsedMs })}
        </div>
      </div>
      {confirmation && (
        <div className="search-message" role="alertdialog" aria-label="Confirm replace">
          <p>{confirmText(confirmation.matches, confirmation.files, replacement)}</p>
          <button type="button" onClick={() => void model.replace(confirmation.targets, unsaved())}>
            Replace
          </button>
          <button type="button" onClick={model.cancelConfirmation}>
            Cancel
          </button>
        </div>
      )}
      {outcome && (
        <div className="search-message" role="status" data-testid="replace-outcome">
          {outcome.lines.map((line, index) => (
            <p key={index}>{line}</p>
          ))}
          {outcome.undoId && (
            <button type="button" onClick={() => void model.undo(outcome.undoId!)}>
              Undo
            </button>
          )}
        </div>
      )}
      {message && <div className="search-message">{message}</div>}
      {current.error && (
        <div className={`search-message ${options.usePattern ? "warning" : "error"}`} role="alert">
          {current.error}
        </div>
      )}
      {current.limitHit && <div className="search-message">{limitText(current)}</div>}
      {nothingFound && (
        <div className="search-empty">
          <p>Nothing matches “{query}”</p>
          {hint && <p className="search-muted">{hint}</p>}
        </div>
      )}
      {query.trim() === "" &&
        (history.length > 0 ? (
          <div className="search-history">
            <div className="search-history-head">
              <span>Recent searches</span>
              <button type="button" onClick={model.clearHistory}>
                Clear
              </button>
            </div>
            {history.map((entry) => (
              <button type="button" key={entry} className="search-history-entry" onClick={() => model.setQuery(entry)}>
                {entry}
              </button>
            ))}
          </div>
        ) : (
          <div className="search-empty">
            <p>Type to search file names and text</p>
            <p className="search-muted">Results appear as you type. Use ↑ ↓ to move and Enter to open.</p>
          </div>
        ))}
      {rows.length > 0 && (
        <VirtualList
          className="search-results"
          label="Search results"
          role="treegrid"
          aria={{
            "aria-rowcount": rows.length,
            "aria-activedescendant": selected !== null && rows[selected] ? rowId(selected) : undefined,
          }}
          rowCount={rows.length}
          rowHeight={heightOf}
          renderRow={renderRow}
          overscan={12}
          scrollToIndex={selected}
          onKeyDown={(event) => onKeyDown(event, false)}
        />
      )}
    </section>
  );
}

interface RowDrawing {
  model: SearchPanelModel;
  state: SearchPanelState;
  row: ResultRow;
  index: number;
  id: string;
  open: OpenLocation | undefined;
  unsaved: () => string[];
}

// Each row of the tree grid holds one cell, so the ticks and buttons inside
// are controls of a cell, never nested in another control.
function drawRow({ model, state, row, index, id, open, unsaved }: RowDrawing) {
  const { selected, collapsed, replaceMode, unticked, searching, replacing, query, replacement, options } = state;
  const isSelected = index === selected;
  const frame = (content: React.ReactNode, cell: { className?: string; title?: string } = {}) => (
    <div
      role="row"
      id={id}
      className="search-row-frame"
      aria-rowindex={index + 1}
      aria-level={row.kind === "match" ? 2 : 1}
      aria-selected={isSelectable(row) ? isSelected : undefined}
      aria-expanded={row.kind === "file" ? !collapsed.has(row.file.path) : undefined}
      onClick={() => model.clickRow(index, open)}
    >
      <div
        role="gridcell"
        className={`search-row ${row.kind}${isSelected ? " selected" : ""}${cell.className ?? ""}`}
        title={cell.title}
      >
        {content}
      </div>
    </div>
  );
  switch (row.kind) {
    case "section":
      return frame(row.text);
    case "name":
      return frame(
        <>
          {NAME_ICON}
          <span className="search-name">{row.name.relative}</span>
        </>,
        { title: row.name.path },
      );
    case "more":
      return frame(moreNamesText(row.hidden));
    case "file": {
      // A file's spot keys cost a string per match: only replace mode needs them.
      const keys = replaceMode ? fileSpotKeys(row.file) : [];
      const allOff = replaceMode && keys.every((key) => unticked.has(key));
      const open = !collapsed.has(row.file.path);
      return frame(
        <>
          {open ? OPEN_ICON : CLOSED_ICON}
          {replaceMode && (
            <input
              type="checkbox"
              aria-label={`Replace in ${row.file.relative}`}
              checked={!allOff}
              onClick={(event) => event.stopPropagation()}
              onChange={() => model.toggleTicks(keys, !allOff)}
            />
          )}
          <FileLabel relative={row.file.relative} />
          <span className="search-count">{formatCount(row.file.match_count)}</span>
          {replaceMode && (
            <button
              type="button"
              className="search-inline-button"
              disabled={searching || replacing || allOff}
              onClick={(event) => {
                event.stopPropagation();
                model.askToReplace(buildTargets([row.file], unticked));
              }}
            >
              Replace
            </button>
          )}
        </>,
        { title: row.file.path },
      );
    }
    case "match": {
      const keys = replaceMode ? rowSpotKeys(row.file.path, row.row) : [];
      const allOff = replaceMode && keys.every((key) => unticked.has(key));
      const firstBefore = row.row.line - row.before.length;
      return frame(
        <>
          {row.before.map((text, offset) => (
            <div key={`b${offset}`} className="search-context">
              <span className="search-line-number">{firstBefore + offset}</span>
              <span>{text}</span>
            </div>
          ))}
          <div className="search-match-line">
            {replaceMode && (
              <input
                type="checkbox"
                aria-label={`Replace on line ${row.row.line}`}
                checked={!allOff}
                onClick={(event) => event.stopPropagation()}
                onChange={() => model.toggleTicks(keys, !allOff)}
              />
            )}
            <span className="search-line-number">{row.row.line}</span>
            <span className="search-preview">
              {row.row.preview === "" ? (
                <em className="search-empty-line">Empty line</em>
              ) : (
                <MatchPreview
                  row={row.row}
                  path={row.file.path}
                  replaceMode={replaceMode}
                  unticked={unticked}
                  onToggle={(key) => model.toggleTicks([key])}
                  replacementOf={(matched) => previewReplacement(matched, query, replacement, options)}
                />
              )}
            </span>
            {replaceMode && (
              <button
                type="button"
                className="search-inline-button"
                title="Replace on this line now"
                aria-label="Replace on this line now"
                disabled={searching || replacing || allOff}
                onClick={(event) => {
                  event.stopPropagation();
                  void model.replaceLine(row.file, row.row, unsaved());
                }}
              >
                <Replace size={12} aria-hidden />
              </button>
            )}
          </div>
          {row.after.map((text, offset) => (
            <div key={`a${offset}`} className="search-context">
              <span className="search-line-number">{row.row.line + 1 + offset}</span>
              <span>{text}</span>
            </div>
          ))}
        </>,
        { className: allOff ? " dimmed" : "" },
      );
    }
  }
}

/** The switches, the folder chooser and the folder filters' chips. */
function SearchFilters({
  model,
  state,
  files,
}: {
  model: SearchPanelModel;
  state: SearchPanelState;
  files: FileTreeItem[];
}) {
  const { options, include, exclude, folderFilter } = state;
  const workspace = workspaceOf(files);
  const folders = useMemo(() => folderChoices(files, folderFilter, workspace), [files, folderFilter, workspace]);
  return (
    <>
      <div className="search-switches">
        <button
          type="button"
          className="search-switch"
          aria-pressed={options.caseSensitive}
          aria-label="Match case"
          title="Match case: only find text with the same capital letters"
          onClick={() => model.toggleOption("caseSensitive")}
        >
          Aa
        </button>
        <button
          type="button"
          className="search-switch"
          aria-pressed={options.wholeWord}
          aria-label="Whole word"
          title="Whole word: find “cat” but not “category”"
          onClick={() => model.toggleOption("wholeWord")}
        >
          ab
        </button>
        <button
          type="button"
          className="search-switch"
          aria-pressed={options.usePattern}
          aria-label="Pattern"
          title="Pattern: treat the search as a regular expression, e.g. colou?r or \d+"
          onClick={() => model.toggleOption("usePattern")}
        >
          .*
        </button>
        <Popover.Root>
          <Popover.Trigger asChild>
            <button type="button" className="search-switch wide" title="Choose folders to search in or skip">
              <Folder size={12} aria-hidden /> Folders
            </button>
          </Popover.Trigger>
          <Popover.Portal>
            <Popover.Content className="search-folders" align="start" sideOffset={4}>
              <input
                className="search-input"
                aria-label="Find a folder"
                placeholder="Find a folder"
                value={folderFilter}
                onChange={(event) => model.setFolderFilter(event.target.value)}
              />
              <ul className="search-folder-list">
                {folders.length === 0 && <li className="search-muted">No folders</li>}
                {folders.map((path) => (
                  <li key={path}>
                    <span className="search-folder-name">{displayPath(path, workspace)}</span>
                    <button type="button" onClick={() => model.onlyHere(path)}>
                      Only here
                    </button>
                    <button type="button" onClick={() => model.skipFolder(path)}>
                      Skip
                    </button>
                  </li>
                ))}
              </ul>
              <label className="search-check">
                <input
                  type="checkbox"
                  checked={options.includeIgnored}
                  onChange={() => model.toggleOption("includeIgnored")}
                />
                Also search files the project ignores (.gitignore)
              </label>
            </Popover.Content>
          </Popover.Portal>
        </Popover.Root>
        <button
          type="button"
          className="search-switch wide"
          aria-pressed={options.showContext}
          title="Show the lines around each match"
          onClick={() => model.toggleOption("showContext")}
        >
          Nearby lines
        </button>
        <button type="button" className="search-switch wide" title="Clear the search" onClick={model.clear}>
          Clear
        </button>
      </div>
      {(include.length > 0 || exclude.length > 0) && (
        <div className="search-chips">
          {include.map((path) => (
            <span key={`i${path}`} className="search-chip">
              Only {displayPath(path, workspace)}
              <button
                type="button"
                aria-label={`Remove filter Only ${displayPath(path, workspace)}`}
                onClick={() => model.removeInclude(path)}
              >
                <X size={10} aria-hidden />
              </button>
            </span>
          ))}
          {exclude.map((path) => (
            <span key={`e${path}`} className="search-chip">
              Skip {displayPath(path, workspace)}
              <button
                type="button"
                aria-label={`Remove filter Skip ${displayPath(path, workspace)}`}
                onClick={() => model.removeExclude(path)}
              >
                <X size={10} aria-hidden />
              </button>
            </span>
          ))}
        </div>
      )}
    </>
  );
}

function MatchPreview({
  row,
  path,
  replaceMode,
  unticked,
  onToggle,
  replacementOf,
}: {
  row: WorkspaceSearchRow;
  path: string;
  replaceMode: boolean;
  unticked: ReadonlySet<string>;
  onToggle: (key: string) => void;
  replacementOf: (matched: string) => string;
}) {
  const pieces = highlightPieces(row);
  return (
    <>
      {pieces.map((piece, index) => {
        if (!piece.hit) return <span key={index}>{piece.text}</span>;
        if (!replaceMode) return <mark key={index}>{piece.text}</mark>;
        const start = row.ranges.find(
          ([from, to]) => from - row.preview_start <= piece.start && piece.start < to - row.preview_start,
        )?.[0];
        const key = spotKey(path, row.line, start ?? -1);
        const ticked = !unticked.has(key);
        return (
          <span
            key={index}
            role="checkbox"
            aria-checked={ticked}
            aria-label={`Replace “${piece.text}”`}
            tabIndex={-1}
            className={`search-spot${ticked ? "" : " off"}`}
            onClick={(event) => {
              event.stopPropagation();
              onToggle(key);
            }}
          >
            {ticked ? (
              <>
                <del>{piece.text}</del>
                <ins>{replacementOf(piece.text)}</ins>
              </>
            ) : (
              <mark>{piece.text}</mark>
            )}
          </span>
        );
      })}
    </>
  );
}
