// The chat as the layout's regions show it: the dev right panel's chat with a
// compact session switcher, and the vibe view's chat list and chat. All read
// the window's one controller.

import { Minimize2 } from "lucide-react";
import type { ReactNode } from "react";
import { EmptyRegion } from "../../../components/EmptyRegion";
import type { VibeAgentApi } from "../types";
import { ChatList, SessionSwitcher } from "./ChatList";
import { useChat } from "./ChatContext";
import { ChatView, compactChat, type ChatViewProps } from "./ChatView";

type ViewOptions = Omit<ChatViewProps, "api" | "layout">;

function CompactButton({ api }: { api: VibeAgentApi }) {
  return (
    <button type="button" className="chat-icon-button" aria-label="Compact chat" title="Compact chat" onClick={() => void compactChat(api)}>
      <Minimize2 size={14} aria-hidden />
    </button>
  );
}

function withChat(label: string, render: (api: VibeAgentApi) => ReactNode) {
  return function Region() {
    const api = useChat();
    if (!api) return <EmptyRegion label={label} note="Open a project to chat with the agent." />;
    return <>{render(api)}</>;
  };
}

/** The dev layout's right-panel chat. */
export function DevChatPanel(options: ViewOptions) {
  const api = useChat();
  if (!api) return <EmptyRegion label="AI chat" note="Open a project to chat with the agent." />;
  return (
    <section className="chat-panel dev" aria-label="AI chat">
      <header className="chat-panel-header">
        <SessionSwitcher api={api} />
        <CompactButton api={api} />
      </header>
      <ChatView api={api} layout="dev" {...options} />
    </section>
  );
}

/** The vibe view's chat column. */
export function VibeChat(options: ViewOptions) {
  const api = useChat();
  if (!api) return <EmptyRegion label="Chat" note="Open a project to chat with the agent." />;
  const current = api.sessions.find((session) => session.id === api.currentSessionId);
  return (
    <section className="chat-panel vibe" aria-label="Chat">
      <header className="chat-panel-header">
        <h2 className="chat-panel-title">{current?.title ?? "Chat"}</h2>
        <CompactButton api={api} />
      </header>
      <ChatView api={api} layout="vibe" {...options} />
    </section>
  );
}

/** The vibe view's list of chats. */
export const VibeChatList = withChat("Chats", (api) => <ChatList api={api} />);
