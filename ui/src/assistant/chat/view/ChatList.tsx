// The chats of the project: start a new one, switch, rename, pin, clear the
// current one, and delete with confirmation. The vibe view shows it as its list; the dev panel's chat
// offers the same list in a compact switcher.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import {
  Brain,
  ChevronDown,
  Eraser,
  MessageSquare,
  MoreHorizontal,
  Pencil,
  Pin,
  PinOff,
  Plus,
  Trash2,
} from "lucide-react";
import { useState } from "react";
import { ChoiceDialog } from "../../../components/ConfirmDialog";
import { postNotification } from "../../../frame/notifications";
import type { ChatSession } from "../../sessions/types";
import type { VibeAgentApi } from "../types";
import { orderedSessions } from "./sessionOrder";
import { errorText } from "../../../base/errorText";
import { openProjectMemory } from "../../memory/panel/panelModel";
import { SavedPlansMenu } from "./SavedPlans";
import { BrandStudioButton } from "./BrandStudio";

type Sessions = Pick<
  VibeAgentApi,
  | "sessions"
  | "currentSessionId"
  | "createNewSession"
  | "switchSession"
  | "renameSession"
  | "togglePinSession"
  | "deleteSession"
  | "clearCurrentSession"
  | "isProcessing"
>;

/** Clearing the current chat, asked first; it is offered only while no turn or approval is pending. */
function useClearing(api: Sessions) {
  const [asked, setAsked] = useState(false);
  const dialog = (
    <ChoiceDialog
      open={asked}
      title="Clear this chat?"
      choices={[
        { label: "Cancel", value: false },
        { label: "Clear", value: true, primary: true },
      ]}
      dismissValue={false}
      onAnswer={(confirmed) => {
        setAsked(false);
        if (!confirmed) return;
        api
          .clearCurrentSession()
          .catch((failure: unknown) =>
            postNotification({ kind: "error", title: "Clear chat", body: errorText(failure) }),
          );
      }}
    >
      <p>Its messages, the agent's memory of it and its attachments are removed. This cannot be undone.</p>
    </ChoiceDialog>
  );
  return { ask: () => setAsked(true), dialog };
}

function useDeletion(api: Sessions) {
  const [target, setTarget] = useState<ChatSession | null>(null);
  const dialog = (
    <ChoiceDialog
      open={target !== null}
      title="Delete this chat?"
      choices={[
        { label: "Cancel", value: false },
        { label: "Delete", value: true, primary: true },
      ]}
      dismissValue={false}
      onAnswer={(confirmed) => {
        const session = target;
        setTarget(null);
        if (!confirmed || !session) return;
        api.deleteSession(session.id).catch((failure: unknown) =>
          postNotification({
            kind: "error",
            title: "Delete chat",
            body: errorText(failure),
          }),
        );
      }}
    >
      <p>“{target?.title}” and its attachments will be removed. This cannot be undone.</p>
    </ChoiceDialog>
  );
  return { ask: setTarget, dialog };
}

function SessionRow({
  session,
  current,
  api,
  onDelete,
  onClear,
}: {
  session: ChatSession;
  current: boolean;
  api: Sessions;
  onDelete: (session: ChatSession) => void;
  onClear: () => void;
}) {
  const [editing, setEditing] = useState(false);
  const [title, setTitle] = useState(session.title);
  const finish = (keep: boolean) => {
    setEditing(false);
    const next = title.trim();
    if (keep && next && next !== session.title) api.renameSession(session.id, next);
    else setTitle(session.title);
  };
  return (
    <li className={`chat-list-row${current ? " current" : ""}`}>
      {editing ? (
        <input
          className="chat-list-rename"
          aria-label="Chat title"
          value={title}
          autoFocus
          onChange={(event) => setTitle(event.target.value)}
          onBlur={() => finish(true)}
          onKeyDown={(event) => {
            if (event.key === "Enter") finish(true);
            else if (event.key === "Escape") finish(false);
          }}
        />
      ) : (
        <button
          type="button"
          className="chat-list-item"
          aria-current={current ? "true" : undefined}
          onClick={() => api.switchSession(session.id)}
          onDoubleClick={() => setEditing(true)}
        >
          {session.pinned ? <Pin size={13} aria-label="Pinned" /> : <MessageSquare size={13} aria-hidden />}
          <span className="chat-list-title">{session.title}</span>
        </button>
      )}
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="chat-icon-button chat-list-more" aria-label={`Actions for ${session.title}`}>
          <MoreHorizontal size={14} aria-hidden />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu-list" align="end" sideOffset={4}>
            <DropdownMenu.Item className="menu-item" onSelect={() => setEditing(true)}>
              <Pencil size={13} aria-hidden /> Rename
            </DropdownMenu.Item>
            <DropdownMenu.Item className="menu-item" onSelect={() => api.togglePinSession(session.id)}>
              {session.pinned ? <PinOff size={13} aria-hidden /> : <Pin size={13} aria-hidden />}{" "}
              {session.pinned ? "Unpin" : "Pin"}
            </DropdownMenu.Item>
            {current && (
              <DropdownMenu.Item className="menu-item" disabled={api.isProcessing} onSelect={onClear}>
                <Eraser size={13} aria-hidden /> Clear chat
              </DropdownMenu.Item>
            )}
            <DropdownMenu.Item className="menu-item" onSelect={() => onDelete(session)}>
              <Trash2 size={13} aria-hidden /> Delete
            </DropdownMenu.Item>
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
    </li>
  );
}

/** The vibe view's list of chats. */
export function ChatList({ api }: { api: Sessions }) {
  const deletion = useDeletion(api);
  const clearing = useClearing(api);
  const sessions = orderedSessions(api.sessions);
  return (
    <nav className="chat-list" aria-label="Chats" data-tour="ws-vibe-chats">
      <button
        type="button"
        className="chat-button chat-list-new"
        data-tour="ws-vibe-new-chat"
        onClick={api.createNewSession}
      >
        <Plus size={14} aria-hidden /> New chat
      </button>
      <button
        type="button"
        className="chat-button chat-list-memory"
        data-tour="ws-vibe-memory"
        onClick={() => openProjectMemory()}
      >
        <Brain size={14} aria-hidden /> Project memory
      </button>
      <SavedPlansMenu />
      <BrandStudioButton />
      <ul className="chat-list-items">
        {sessions.map((session) => (
          <SessionRow
            key={session.id}
            session={session}
            current={session.id === api.currentSessionId}
            api={api}
            onDelete={deletion.ask}
            onClear={clearing.ask}
          />
        ))}
      </ul>
      {deletion.dialog}
      {clearing.dialog}
    </nav>
  );
}

/** The dev panel's compact switcher: the current chat's title, a menu of the others, and a new chat. */
export function SessionSwitcher({ api }: { api: Sessions }) {
  const deletion = useDeletion(api);
  const clearing = useClearing(api);
  const sessions = orderedSessions(api.sessions);
  const current = api.sessions.find((session) => session.id === api.currentSessionId);
  return (
    <div className="chat-switcher">
      <DropdownMenu.Root>
        <DropdownMenu.Trigger className="chat-switcher-trigger" aria-label="Switch chat">
          <span className="chat-list-title">{current?.title ?? "No chat"}</span>
          <ChevronDown size={13} aria-hidden />
        </DropdownMenu.Trigger>
        <DropdownMenu.Portal>
          <DropdownMenu.Content className="menu-list chat-switcher-menu" align="start" sideOffset={4}>
            {sessions.map((session) => (
              <DropdownMenu.Item key={session.id} className="menu-item" onSelect={() => api.switchSession(session.id)}>
                {session.pinned ? <Pin size={13} aria-label="Pinned" /> : <MessageSquare size={13} aria-hidden />}
                <span className="chat-list-title">{session.title}</span>
                {session.id === api.currentSessionId && <span className="chat-muted"> · current</span>}
              </DropdownMenu.Item>
            ))}
            {current && (
              <>
                <DropdownMenu.Separator className="menu-line" />
                <DropdownMenu.Item className="menu-item" onSelect={() => api.togglePinSession(current.id)}>
                  {current.pinned ? "Unpin this chat" : "Pin this chat"}
                </DropdownMenu.Item>
                <DropdownMenu.Item className="menu-item" disabled={api.isProcessing} onSelect={clearing.ask}>
                  Clear this chat…
                </DropdownMenu.Item>
                <DropdownMenu.Item className="menu-item" onSelect={() => deletion.ask(current)}>
                  Delete this chat…
                </DropdownMenu.Item>
              </>
            )}
          </DropdownMenu.Content>
        </DropdownMenu.Portal>
      </DropdownMenu.Root>
      <button
        type="button"
        className="chat-icon-button"
        aria-label="New chat"
        title="New chat"
        onClick={api.createNewSession}
      >
        <Plus size={14} aria-hidden />
      </button>
      {deletion.dialog}
      {clearing.dialog}
    </div>
  );
}
