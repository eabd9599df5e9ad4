// The search panel: query and switches, folder filters, the streamed results
// in a virtual list, replace with ticks and previews, undo and history.

import * as Popover from "@radix-ui/react-popover";
import { ChevronDown, ChevronRight, FileText, Folder, Replace, X } from "lucide-react";
import { useCallback, useEffect, useId, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { VirtualList } from "../components/VirtualList";
import { errorText } from "../base/errorText";
import {
  cancelWorkspaceSearch,
  onWorkspaceSearchBatch,
  replaceInWorkspace,
  searchWorkspaceStream,
  undoWorkspaceReplace,
  type ReplaceTarget,
  type WorkspaceSearchFileResult,
  type WorkspaceSearchRow,
} from "../invoke";
import {
  buildRows,
  buildTargets,
  confirmText,
  countSpots,
  displayPath,
  formatCount,
  highlightPieces,
  isSelectable,
  limitText,
  matchLocation,
  moreNamesText,
  nothingFoundHint,
  previewReplacement,
  readHistory,
  readOptions,
  replaceOutcomeLines,
  rowHeight,
  SCOPE_KEY,
  SEARCH_IN_FILE_EVENT,
  searchOptions,
  sortedFiles,
  sortedNames,
  spotKey,
  statusText,
  undoOutcomeText,
  withoutUnsaved,
  withQueryStored,
  writeHistory,
  writeOptions,
  type ResultRow,
  type StoredOptions,
} from "./searchModel";
import { SearchSession } from "./searchSession";
import "./search.css";
import { onWindowEvent } from "../base/windowEvents";

export interface FileTreeItem {
  path: string;
  isDirectory: boolean;
  children?: FileTreeItem[];
}

export interface SearchPanelProps {
  visible: boolean;
  /** The workspace's file tree (for the folder chooser); its first item's parent is the workspace folder. */
  files?: FileTreeItem[];
  /** Opens a file at a 1-based line and UTF-16 column, selecting to the end position when given. */
  onOpenLocation?: (path: string, line: number, column: number, endLine?: number, endColumn?: number) => void;
  /** Paths of editor tabs with unsaved changes. */
  getUnsavedPaths?: () => string[];
}

const SEARCH_DELAY_MS = 180;
// Made once: the same element each render lets React skip the icons while
// batches stream in.
const OPEN_ICON = <ChevronDown size={14} aria-hidden />;
const CLOSED_ICON = <ChevronRight size={14} aria-hidden />;
const NAME_ICON = <FileText size={14} aria-hidden />;
const FOLDERS_SHOWN = 200;

function folderList(items: readonly FileTreeItem[]): string[] {
  const folders: string[] = [];
  const visit = (list: readonly FileTreeItem[]) => {
    for (const item of list) {
      if (!item.isDirectory) continue;
      folders.push(item.path);
      if (item.children) visit(item.children);
    }
  };
  visit(items);
  return folders;
}

function workspaceOf(items: readonly FileTreeItem[]): string | null {
  const first = items[0]?.path;
  if (!first) return null;
  const cut = Math.max(first.lastIndexOf("/"), first.lastIndexOf("\\"));
  return cut > 0 ? first.slice(0, cut) : null;
}

function readScope(): string[] {
  try {
    const scope = sessionStorage.getItem(SCOPE_KEY);
    return scope ? [scope] : [];
  } catch {
    return [];
  }
}

interface Confirmation {
  targets: ReplaceTarget[];
  matches: number;
  files: number;
}

interface Outcome {
  lines: string[];
  undoId: string | null;
}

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

export function SearchPanel({ visible, files = [], onOpenLocation, getUnsavedPaths }: SearchPanelProps) {
  const [query, setQuery] = useState("");
  const [replacement, setReplacement] = useState("");
  const [options, setOptions] = useState<StoredOptions>(readOptions);
  const [include, setInclude] = useState<string[]>(readScope);
  const [exclude, setExclude] = useState<string[]>([]);
  const [replaceMode, setReplaceMode] = useState(false);
  const [history, setHistory] = useState<string[]>(readHistory);
  const [session] = useState(
    () => new SearchSession({ start: searchWorkspaceStream, cancel: cancelWorkspaceSearch, errorText }),
  );
  const { results: current, searching, elapsedMs } = useSyncExternalStore(session.subscribe, session.getSnapshot);
  const [unticked, setUnticked] = useState<Set<string>>(new Set());
  const [collapsed, setCollapsed] = useState<Set<string>>(new Set());
  const [namesExpanded, setNamesExpanded] = useState(false);
  const [selected, setSelected] = useState<number | null>(null);
  const [confirmation, setConfirmation] = useState<Confirmation | null>(null);
  const [outcome, setOutcome] = useState<Outcome | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const [replacing, setReplacing] = useState(false);
  const [folderFilter, setFolderFilter] = useState("");
  const searchBox = useRef<HTMLInputElement>(null);
  const idBase = useId();
  const rowId = (index: number) => `${idBase}row-${index}`;
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const search = useCallback(
    (text: string, stored: StoredOptions, only: string[], skip: string[]) => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
      setUnticked(new Set());
      setConfirmation(null);
      setNamesExpanded(false);
      setSelected(null);
      session.run(text, searchOptions(stored, only, skip));
    },
    [session],
  );
  const runSearch = () => search(query, options, include, exclude);

  // Batches of the current search only, for as long as the panel is mounted.
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    onWorkspaceSearchBatch((batch) => session.receive(batch)).then(
      (unlisten) => {
        if (gone) unlisten();
        else stop = unlisten;
      },
      (failure: unknown) => console.error("[SearchPanel] Failed to subscribe to search stream:", failure),
    );
    return () => {
      gone = true;
      stop?.();
      if (timer.current !== null) clearTimeout(timer.current);
      session.stop();
    };
  }, [session]);

  // A change of the query, an option or a filter searches after a pause.
  const firstRun = useRef(true);
  useEffect(() => {
    if (firstRun.current) {
      firstRun.current = false;
      if (query.trim() === "") return;
    }
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(() => search(query, options, include, exclude), SEARCH_DELAY_MS);
  }, [query, options, include, exclude, search]);

  useEffect(() => writeOptions(options), [options]);

  useEffect(() => {
    if (visible) searchBox.current?.select();
  }, [visible]);

  useEffect(() => {
    return onWindowEvent(SEARCH_IN_FILE_EVENT, (sent) => {
      const detail = sent ?? {};
      const path = detail.path ?? detail.filename;
      try {
        sessionStorage.removeItem(SCOPE_KEY);
      } catch {
        // Storage refused.
      }
      if (path) {
        setInclude([path]);
        setExclude((current) => current.filter((entry) => entry !== path));
      }
      searchBox.current?.focus();
    });
  }, []);

  const store = useCallback((text: string) => {
    setHistory((current) => {
      const next = withQueryStored(current, text);
      writeHistory(next);
      return next;
    });
  }, []);

  const fileResults = useMemo(() => sortedFiles(current), [current]);
  const names = useMemo(() => sortedNames(current.names), [current]);
  const rows = useMemo(
    () => buildRows(fileResults, names, namesExpanded, collapsed),
    [fileResults, names, namesExpanded, collapsed],
  );
  const heightOf = useCallback((index: number) => rowHeight(rows[index]!), [rows]);
  // Targets matter only in replace mode; building them walks every spot.
  const targets = useMemo(
    () => (replaceMode ? buildTargets(fileResults, unticked) : []),
    [replaceMode, fileResults, unticked],
  );
  const tickedCount = countSpots(targets);
  const workspace = workspaceOf(files);

  const toggleSet = (setter: typeof setCollapsed, keys: string[], on?: boolean) =>
    setter((set) => {
      const next = new Set(set);
      const add = on ?? !keys.every((key) => next.has(key));
      for (const key of keys) {
        if (add) next.add(key);
        else next.delete(key);
      }
      return next;
    });

  const activate = (row: ResultRow) => {
    if (row.kind === "section") return;
    if (row.kind === "more") return setNamesExpanded(true);
    if (row.kind === "file") return toggleSet(setCollapsed, [row.file.path]);
    store(query);
    try {
      if (row.kind === "name") onOpenLocation?.(row.name.path, 1, 1);
      else {
        const at = matchLocation(row.row);
        onOpenLocation?.(row.file.path, at.line, at.column, at.line, at.endColumn);
      }
    } catch (failure) {
      console.error("[SearchPanel] Failed to open the result:", failure);
    }
  };

  const replaceTargets = async (wanted: ReplaceTarget[]) => {
    setConfirmation(null);
    const { targets: kept, skipped, refusal } = withoutUnsaved(wanted, getUnsavedPaths?.() ?? []);
    if (refusal) {
      setMessage(refusal);
      return;
    }
    setMessage(null);
    store(query);
    setReplacing(true);
    try {
      const answer = await replaceInWorkspace(query, replacement, searchOptions(options, include, exclude), kept);
      setOutcome({ lines: replaceOutcomeLines(answer, skipped.length), undoId: answer.undoId });
    } catch (failure) {
      setOutcome(null);
      setMessage(errorText(failure));
    } finally {
      setReplacing(false);
    }
    runSearch();
  };

  const askToReplace = (wanted: ReplaceTarget[]) => {
    if (wanted.length === 0) {
      setMessage("Nothing selected to replace.");
      return;
    }
    setConfirmation({ targets: wanted, matches: countSpots(wanted), files: wanted.length });
  };

  const undo = async (undoId: string) => {
    try {
      const answer = await undoWorkspaceReplace(undoId);
      setOutcome({ lines: [undoOutcomeText(answer)], undoId: null });
      setMessage(null);
    } catch (failure) {
      setMessage(errorText(failure));
    }
    runSearch();
  };

  // Keyboard paths of the search box and the list.
  const moveSelection = (steps: number) => {
    const selectableIndexes = rows.map((row, index) => (isSelectable(row) ? index : -1)).filter((index) => index >= 0);
    if (selectableIndexes.length === 0) return;
    const position = selected === null ? -1 : selectableIndexes.indexOf(selected);
    const next = position < 0 ? (steps > 0 ? 0 : selectableIndexes.length - 1) : position + steps;
    setSelected(selectableIndexes[Math.max(0, Math.min(selectableIndexes.length - 1, next))]!);
  };
  const onKeyDown = (event: React.KeyboardEvent, inSearchBox: boolean) => {
    const steps = { ArrowDown: 1, ArrowUp: -1, PageDown: 10, PageUp: -10 }[event.key];
    if (steps !== undefined) {
      event.preventDefault();
      moveSelection(steps);
      return;
    }
    if (event.key === "Enter") {
      event.preventDefault();
      const row = selected === null ? undefined : rows[selected];
      if (row) activate(row);
      else {
        store(query);
        runSearch();
      }
      return;
    }
    if (!inSearchBox && (event.key === "ArrowLeft" || event.key === "ArrowRight") && selected !== null) {
      const row = rows[selected];
      if (row && (row.kind === "file" || row.kind === "match")) {
        event.preventDefault();
        toggleSet(setCollapsed, [row.file.path], event.key === "ArrowLeft");
        if (row.kind === "match" && event.key === "ArrowLeft") {
          setSelected(
            rows.findIndex((candidate) => candidate.kind === "file" && candidate.file.path === row.file.path),
          );
        }
      }
      return;
    }
    if (event.key === "Escape") {
      event.preventDefault();
      if (selected !== null) setSelected(null);
      else setQuery("");
    }
  };

  const setOption = (key: keyof StoredOptions) => setOptions((stored) => ({ ...stored, [key]: !stored[key] }));
  const onlyHere = (path: string) => {
    setInclude((list) => (list.includes(path) ? list : [...list, path]));
    setExclude((list) => list.filter((entry) => entry !== path));
  };
  const skipFolder = (path: string) => {
    setExclude((list) => (list.includes(path) ? list : [...list, path]));
    setInclude((list) => list.filter((entry) => entry !== path));
  };
  const folders = useMemo(() => {
    const needle = folderFilter.trim().toLowerCase();
    return folderList(files)
      .filter((path) => displayPath(path, workspace).toLowerCase().includes(needle))
      .slice(0, FOLDERS_SHOWN);
  }, [files, folderFilter, workspace]);

  const spotKeysOfRow = (file: WorkspaceSearchFileResult, row: WorkspaceSearchRow) =>
    row.ranges.map(([start]) => spotKey(file.path, row.line, start));
  const spotKeysOfFile = (file: WorkspaceSearchFileResult) => file.rows.flatMap((row) => spotKeysOfRow(file, row));

  // Each row of the tree grid holds one cell, so the ticks and buttons inside
  // are controls of a cell, never nested in another control.
  const renderRow = (index: number) => {
    const row = rows[index]!;
    const isSelected = index === selected;
    const frame = (content: React.ReactNode, cell: { className?: string; title?: string } = {}) => (
      <div
        role="row"
        id={rowId(index)}
        className="search-row-frame"
        aria-rowindex={index + 1}
        aria-level={row.kind === "match" ? 2 : 1}
        aria-selected={isSelectable(row) ? isSelected : undefined}
        aria-expanded={row.kind === "file" ? !collapsed.has(row.file.path) : undefined}
        onClick={() => {
          setSelected(isSelectable(row) ? index : null);
          activate(row);
        }}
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
        const keys = replaceMode ? spotKeysOfFile(row.file) : [];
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
                onChange={() => toggleSet(setUnticked, keys, !allOff)}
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
                  askToReplace(buildTargets([row.file], unticked));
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
        const keys = replaceMode ? spotKeysOfRow(row.file, row.row) : [];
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
                  onChange={() => toggleSet(setUnticked, keys, !allOff)}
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
                    onToggle={(key) => toggleSet(setUnticked, [key])}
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
                    const spots = row.row.ranges
                      .filter(([start]) => !unticked.has(spotKey(row.file.path, row.row.line, start)))
                      .map(([start]) => ({ line: row.row.line, start }));
                    void replaceTargets([{ path: row.file.path, spots }]);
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
  };

  const nothingFound =
    query.trim() !== "" && !searching && current.files.size === 0 && current.names.length === 0 && !current.error;
  const hint = nothingFound ? nothingFoundHint(options, include, exclude) : null;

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
            onChange={(event) => setQuery(event.target.value)}
            onKeyDown={(event) => onKeyDown(event, true)}
          />
          <button
            type="button"
            className="search-switch"
            aria-pressed={replaceMode}
            title={replaceMode ? "Hide replace" : "Replace text across files"}
            aria-label={replaceMode ? "Hide replace" : "Replace text across files"}
            onClick={() => setReplaceMode((on) => !on)}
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
              onChange={(event) => setReplacement(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
                  event.preventDefault();
                  askToReplace(targets);
                }
              }}
            />
            <button
              type="button"
              disabled={searching || replacing || tickedCount === 0}
              onClick={() => askToReplace(targets)}
            >
              {replacing ? "Replacing…" : "Replace all"}
            </button>
          </div>
        )}
        <div className="search-switches">
          <button
            type="button"
            className="search-switch"
            aria-pressed={options.caseSensitive}
            aria-label="Match case"
            title="Match case: only find text with the same capital letters"
            onClick={() => setOption("caseSensitive")}
          >
            Aa
          </button>
          <button
            type="button"
            className="search-switch"
            aria-pressed={options.wholeWord}
            aria-label="Whole word"
            title="Whole word: find “cat” but not “category”"
            onClick={() => setOption("wholeWord")}
          >
            ab
          </button>
          <button
            type="button"
            className="search-switch"
            aria-pressed={options.usePattern}
            aria-label="Pattern"
            title="Pattern: treat the search as a regular expression, e.g. colou?r or \d+"
            onClick={() => setOption("usePattern")}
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
                  onChange={(event) => setFolderFilter(event.target.value)}
                />
                <ul className="search-folder-list">
                  {folders.length === 0 && <li className="search-muted">No folders</li>}
                  {folders.map((path) => (
                    <li key={path}>
                      <span className="search-folder-name">{displayPath(path, workspace)}</span>
                      <button type="button" onClick={() => onlyHere(path)}>
                        Only here
                      </button>
                      <button type="button" onClick={() => skipFolder(path)}>
                        Skip
                      </button>
                    </li>
                  ))}
                </ul>
                <label className="search-check">
                  <input
                    type="checkbox"
                    checked={options.includeIgnored}
                    onChange={() => setOption("includeIgnored")}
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
            onClick={() => setOption("showContext")}
          >
            Nearby lines
          </button>
          <button
            type="button"
            className="search-switch wide"
            title="Clear the search"
            onClick={() => {
              setQuery("");
              setReplacement("");
              setInclude([]);
              setExclude([]);
              setOutcome(null);
              setMessage(null);
            }}
          >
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
                  onClick={() => setInclude((list) => list.filter((entry) => entry !== path))}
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
                  onClick={() => setExclude((list) => list.filter((entry) => entry !== path))}
                >
                  <X size={10} aria-hidden />
                </button>
              </span>
            ))}
          </div>
        )}
        <div className="search-status" role="status">
          {statusText({ query, searching, results: current, includeIgnored: options.includeIgnored, elapsedMs })}
        </div>
      </div>
      {confirmation && (
        <div className="search-message" role="alertdialog" aria-label="Confirm replace">
          <p>{confirmText(confirmation.matches, confirmation.files, replacement)}</p>
          <button type="button" onClick={() => void replaceTargets(confirmation.targets)}>
            Replace
          </button>
          <button type="button" onClick={() => setConfirmation(null)}>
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
            <button type="button" onClick={() => void undo(outcome.undoId!)}>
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
              <button
                type="button"
                onClick={() => {
                  setHistory([]);
                  writeHistory([]);
                }}
              >
                Clear
              </button>
            </div>
            {history.map((entry) => (
              <button type="button" key={entry} className="search-history-entry" onClick={() => setQuery(entry)}>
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
