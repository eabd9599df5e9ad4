// Messages kept to send later, beside the composer: the composer's content is
// saved into the project's list, and an entry comes back into the composer
// (what was typed there is saved first) or is removed. Offered only while the
// Chat settings switch is on.

import * as Popover from "@radix-ui/react-popover";
import { Bookmark, BookmarkPlus, Undo2, X } from "lucide-react";
import { useEffect, useState } from "react";
import { onWindowEvent } from "../../../base/windowEvents";
import { useProject } from "../../../workspace";
import { CHAT_SWITCHES, readSwitch } from "../../settings/aiSwitches";
import {
  newSavedMessageId,
  onSavedMessagesChanged,
  readSavedMessages,
  removeSavedMessage,
  saveMessage,
} from "../../sessions/savedMessages";
import type { SavedMessage } from "../../sessions/types";
import type { CodeSelectionPart, FileReferencePart } from "../../agent/userContent";
import type { FileAttachment, ImageAttachment } from "./attachmentRules";
import {
  type ComposerDraft,
  type ContextPart,
  type DraftState,
  hasDraftContent,
  useComposerDraft,
} from "./composerDraft";
import "./savedMessages.css";

const escapeHtml = (text: string) =>
  text.replace(/[&<>"]/g, (character) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[character]!);

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null;

/** The composer's content as a saved message. */
export function savedMessageOf(state: DraftState, now = new Date()): SavedMessage {
  return {
    id: newSavedMessageId(now.getTime()),
    text: state.text,
    html: escapeHtml(state.text).replace(/\n/g, "<br>"),
    attachedFiles: state.contexts.filter((part): part is FileReferencePart => part.type === "file-reference"),
    attachedImages: state.images,
    attachedDocuments: state.files,
    attachedCodeContext: state.contexts.filter((part): part is CodeSelectionPart => part.type === "code"),
    createdAt: now.toISOString(),
  };
}

/** A saved message back as the composer's content; entries that are not what the composer holds are left out. */
export function draftOf(message: SavedMessage): DraftState {
  const images = message.attachedImages.filter(
    (image): image is ImageAttachment => isRecord(image) && typeof image.dataUrl === "string",
  );
  const files = message.attachedDocuments.filter(
    (file): file is FileAttachment => isRecord(file) && typeof file.name === "string",
  );
  const contexts = [...message.attachedFiles, ...message.attachedCodeContext].filter(
    (part): part is ContextPart => isRecord(part) && (part.type === "file-reference" || part.type === "code"),
  );
  return { text: typeof message.text === "string" ? message.text : "", images, files, contexts };
}

/**
 * Restores an entry: the composer's content (when it has any) is saved
 * first, the entry is removed, and the composer takes the entry's content.
 */
export async function restoreSavedMessage(
  project: string | null,
  draft: ComposerDraft,
  message: SavedMessage,
): Promise<SavedMessage[]> {
  const current = draft.getState();
  if (hasDraftContent(current)) await saveMessage(project, savedMessageOf(current));
  const left = await removeSavedMessage(project, message.id);
  draft.replace(draftOf(message));
  return left;
}

function useSavedMessagesSwitch(): boolean {
  const [on, setOn] = useState(() => readSwitch(CHAT_SWITCHES.savedMessages));
  useEffect(
    () =>
      onWindowEvent(`${CHAT_SWITCHES.savedMessages.key}-changed`, () => setOn(readSwitch(CHAT_SWITCHES.savedMessages))),
    [],
  );
  return on;
}

function useSavedMessages(project: string | null, enabled: boolean) {
  const [entries, setEntries] = useState<SavedMessage[]>([]);
  useEffect(() => {
    if (!enabled) return undefined;
    let live = true;
    const take = (next: SavedMessage[]) => {
      if (live) setEntries(next);
    };
    void readSavedMessages(project).then(take);
    const stop = onSavedMessagesChanged(project, take).catch(() => null);
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten?.());
    };
  }, [project, enabled]);
  return [entries, setEntries] as const;
}

const previewOf = (message: SavedMessage) => {
  const text = (typeof message.text === "string" ? message.text : "").trim().replace(/\s+/g, " ");
  const attached = message.attachedImages.length + message.attachedDocuments.length;
  if (text) return text;
  return attached > 0 ? `${attached} attachment${attached === 1 ? "" : "s"}` : "(empty)";
};

export function SavedMessages({ draft, disabled }: { draft: ComposerDraft; disabled: boolean }) {
  const enabled = useSavedMessagesSwitch();
  const { projectPath } = useProject();
  const [entries, setEntries] = useSavedMessages(projectPath, enabled);
  const state = useComposerDraft(draft);
  if (!enabled) return null;

  const save = async () => {
    const taken = draft.getState();
    if (!hasDraftContent(taken)) return;
    const next = await saveMessage(projectPath, savedMessageOf(taken));
    // Only what was saved leaves the composer.
    if (draft.getState() === taken) draft.take();
    setEntries(next);
  };

  return (
    <Popover.Root>
      <Popover.Trigger asChild>
        <button
          type="button"
          className="icon-button composer-saved-trigger"
          aria-label={`Saved messages (${entries.length})`}
          title="Saved messages"
          disabled={disabled}
        >
          <Bookmark size={15} aria-hidden />
          {entries.length > 0 && <span className="composer-saved-count">{entries.length}</span>}
        </button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content className="composer-saved" aria-label="Saved messages" side="top" align="start" sideOffset={6}>
          <header className="composer-saved-head">
            <h3 className="composer-saved-title">Saved messages</h3>
            <button
              type="button"
              className="composer-link"
              disabled={!hasDraftContent(state)}
              onClick={() => void save()}
            >
              <BookmarkPlus size={12} aria-hidden />
              Save message for later
            </button>
          </header>
          {entries.length === 0 ? (
            <p className="composer-saved-empty">No saved messages yet.</p>
          ) : (
            <ul className="composer-saved-list">
              {entries.map((entry) => (
                <li key={entry.id} className="composer-saved-item">
                  <span className="composer-saved-text" title={entry.text}>
                    {previewOf(entry)}
                  </span>
                  <button
                    type="button"
                    className="composer-queue-remove"
                    aria-label={`Restore ${previewOf(entry)}`}
                    title="Put it back in the composer"
                    onClick={() => void restoreSavedMessage(projectPath, draft, entry).then(setEntries)}
                  >
                    <Undo2 size={12} aria-hidden />
                  </button>
                  <button
                    type="button"
                    className="composer-queue-remove"
                    aria-label={`Remove ${previewOf(entry)}`}
                    title="Remove"
                    onClick={() => void removeSavedMessage(projectPath, entry.id).then(setEntries)}
                  >
                    <X size={12} aria-hidden />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}
