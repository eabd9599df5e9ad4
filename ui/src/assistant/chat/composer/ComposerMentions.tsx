// The composer's mentions: the "@" picker over the project's files and
// folders, and explorer rows dropped onto the composer. Either puts the item
// into the message as "@" and its path, which the agent reads in the text.

import { File, Folder } from "lucide-react";
import {
  type KeyboardEvent,
  type ReactNode,
  type RefObject,
  createContext,
  useCallback,
  useContext,
  useEffect,
  useId,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { createPortal } from "react-dom";
import { type MentionItem, searchWorkspaceItemsForMentions } from "../../../invoke";
import { relativePath } from "../../../base/paths";
import type { WindowEvents } from "../../../base/windowEvents";
import { useProject } from "../../../workspace";
import type { ComposerDraft } from "./composerDraft";
import { insertMentions, MENTION_LIMIT, mentionQueryAt, mentionText, type MentionTarget } from "./mentions";
import "./mentions.css";

/**
 * Where the picker is drawn: a layer of the chat view above its footer, whose
 * scroll box would clip the list. Without one the picker stays in the composer.
 */
export const MentionPickerLayer = createContext<HTMLElement | null>(null);

/** The picker rises no higher than the top of the chat view holding the layer. */
const PICKER_MOST = 240;

/** Typing pauses this long before the project is searched. */
export const MENTION_SEARCH_DELAY_MS = 80;

type ExplorerDrag = WindowEvents["tovrane-explorer-drop"];
const NONE: MentionItem[] = [];

interface Typed {
  start: number;
  query: string;
}

export interface ComposerMentions {
  /** A row dragged from the explorer is over the composer. */
  dropOver: boolean;
  /** Keys the open picker takes; true when it took this one. */
  onKeyDown(event: KeyboardEvent<HTMLTextAreaElement>): boolean;
  /** Props of the message box: the picker follows its caret and names its highlighted row. */
  inputProps: {
    onSelect: () => void;
    "aria-controls"?: string;
    "aria-activedescendant"?: string;
  };
  picker: ReactNode;
}

function inside(box: DOMRect | undefined, point: { x: number; y: number }) {
  return (
    box !== undefined && point.x >= box.left && point.x <= box.right && point.y >= box.top && point.y <= box.bottom
  );
}

/** Candidates for the word typed: the project's walk for a bare "@", else its ranked search. */
function useCandidates(typed: Typed | null, project: string | null, walked: readonly MentionItem[]) {
  const [found, setFound] = useState<MentionItem[]>(NONE);
  const query = typed?.query ?? null;
  const first = useMemo(() => walked.slice(0, MENTION_LIMIT), [walked]);
  useEffect(() => {
    if (!query || project === null) return undefined;
    let live = true;
    const timer = setTimeout(() => {
      searchWorkspaceItemsForMentions(project, query.toLowerCase(), "all", MENTION_LIMIT).then(
        (items) => live && setFound(items),
        (failure: unknown) => {
          console.warn("[Composer] Mention search failed:", failure);
          if (live) setFound(NONE);
        },
      );
    }, MENTION_SEARCH_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [query, project]);
  // Until the first answer for a new word comes, the last one stays shown.
  return query === null ? NONE : query === "" ? first : found;
}

export function useComposerMentions({
  input,
  root,
  draft,
  text,
  disabled,
}: {
  input: RefObject<HTMLTextAreaElement | null>;
  root: RefObject<HTMLElement | null>;
  draft: ComposerDraft;
  text: string;
  disabled: boolean;
}): ComposerMentions {
  const { projectPath, workspaceMentionItems } = useProject();
  // The message box's caret (null while a range is selected), and the start of the "@" word
  // that Escape closed the picker for.
  const [caret, setCaret] = useState<number | null>(null);
  const [dismissedAt, setDismissedAt] = useState<number | null>(null);
  const [dropOver, setDropOver] = useState(false);
  // The caret to set once the text with a new mention is drawn.
  const caretAfter = useRef<number | null>(null);
  const listId = useId();
  const atCaret =
    !disabled && projectPath !== null && caret !== null && caret <= text.length ? mentionQueryAt(text, caret) : null;
  const typed = atCaret !== null && atCaret.start !== dismissedAt ? atCaret : null;
  const items = useCandidates(typed, projectPath, workspaceMentionItems);
  // The highlighted row, of the list it was chosen in: a new list starts at its first row.
  const [highlight, setHighlight] = useState<{ of: readonly MentionItem[]; at: number }>({ of: NONE, at: 0 });
  const active = highlight.of === items ? highlight.at : 0;
  const setActive = (at: number) => setHighlight({ of: items, at });

  const readCaret = () => {
    const element = input.current;
    const at = element && element.selectionStart === element.selectionEnd ? element.selectionStart : null;
    const found = at !== null ? mentionQueryAt(element!.value, at) : null;
    // Leaving the closed word forgets that it was closed.
    setDismissedAt((closed) => (found !== null && found.start === closed ? closed : null));
    setCaret(at);
  };

  useLayoutEffect(() => {
    const element = input.current;
    if (element && caretAfter.current !== null && element.value === text) {
      element.focus();
      element.setSelectionRange(caretAfter.current, caretAfter.current);
      caretAfter.current = null;
    }
  }, [text, input]);

  /** Puts mentions of the targets in place of `from`..`to` of the message. */
  const putMentions = useCallback(
    (targets: readonly MentionTarget[], from: number, to: number) => {
      const current = draft.getState().text;
      const next = insertMentions(
        current,
        from,
        to,
        targets.map((target) => mentionText(target, projectPath)),
      );
      caretAfter.current = next.caret;
      setCaret(next.caret);
      draft.setText(next.text);
    },
    [draft, projectPath],
  );

  const choose = (item: MentionItem) => {
    const element = input.current;
    if (!typed || !element) return;
    putMentions([{ path: item.path, isDir: item.is_dir }], typed.start, element.selectionStart);
  };

  // Rows dragged out of the explorer: the composer lights up while one is over it and takes the drop.
  useEffect(() => {
    if (disabled) return undefined;
    const box = () => root.current?.getBoundingClientRect();
    const onMove = (event: Event) => {
      const detail = (event as CustomEvent<ExplorerDrag | null>).detail;
      setDropOver(detail !== null && inside(box(), detail));
    };
    const onDrop = (event: Event) => {
      const detail = (event as CustomEvent<ExplorerDrag>).detail;
      setDropOver(false);
      if (!inside(box(), detail) || detail.items.length === 0) return;
      event.preventDefault();
      const element = input.current;
      const end = draft.getState().text.length;
      const caret = element && document.activeElement === element ? element.selectionStart : end;
      putMentions(
        detail.items.map((item) => ({ path: item.path, isDir: item.isDir })),
        caret,
        caret,
      );
    };
    window.addEventListener("tovrane-explorer-drag-move", onMove);
    window.addEventListener("tovrane-explorer-drop", onDrop);
    return () => {
      window.removeEventListener("tovrane-explorer-drag-move", onMove);
      window.removeEventListener("tovrane-explorer-drop", onDrop);
      setDropOver(false);
    };
  }, [disabled, root, input, draft, putMentions]);

  const shown = typed !== null && items.length > 0;

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>): boolean => {
    if (!shown || event.nativeEvent.isComposing) return false;
    let taken = true;
    if (event.key === "Escape") setDismissedAt(typed.start);
    else if (event.key === "ArrowDown") setActive((active + 1) % items.length);
    else if (event.key === "ArrowUp") setActive((active - 1 + items.length) % items.length);
    else if ((event.key === "Enter" || event.key === "Tab") && !event.shiftKey) choose(items[active] ?? items[0]!);
    else taken = false;
    if (taken) {
      event.preventDefault();
      event.stopPropagation();
    }
    return taken;
  };

  const layer = useContext(MentionPickerLayer);
  const listRef = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => {
    const list = listRef.current;
    if (!shown || !layer || !list) return;
    // The layer's offset is its distance from the top of the chat view, in the page's own pixels.
    list.style.maxHeight = `${Math.max(48, Math.min(PICKER_MOST, layer.offsetTop - 8))}px`;
  }, [shown, layer, items]);

  const optionId = (index: number) => `${listId}-${index}`;
  const list = shown ? (
    <div className="mention-anchor">
      <ul id={listId} className="mention-picker" role="listbox" aria-label="Mention a file or folder" ref={listRef}>
        {items.map((item, index) => {
          const within = projectPath ? relativePath(item.path, projectPath) : item.path;
          const folder = within.includes("/") ? within.slice(0, within.lastIndexOf("/")) : "";
          return (
            <li
              key={item.path}
              id={optionId(index)}
              role="option"
              aria-selected={index === active}
              className={`mention-option${index === active ? " active" : ""}`}
              title={item.path}
              // Chosen on the press, so the message box keeps the focus and its caret.
              onMouseDown={(event) => {
                event.preventDefault();
                choose(item);
              }}
              onMouseEnter={() => setActive(index)}
            >
              {item.is_dir ? <Folder size={13} aria-hidden /> : <File size={13} aria-hidden />}
              <span className="mention-name">{item.name}</span>
              {folder && <span className="mention-folder">{folder}</span>}
            </li>
          );
        })}
      </ul>
    </div>
  ) : null;
  const picker = list && layer ? createPortal(list, layer) : list;

  return {
    dropOver,
    onKeyDown,
    inputProps: {
      onSelect: readCaret,
      ...(shown ? { "aria-controls": listId, "aria-activedescendant": optionId(active) } : {}),
    },
    picker,
  };
}
