// The window's one chat controller, shared by the dev panel's chat and the
// vibe view so that a mode switch keeps the conversation.

import { createContext, useContext, type ReactNode } from "react";
import type { VibeAgentApi } from "../types";

const ChatContext = createContext<VibeAgentApi | null>(null);

export function ChatProvider({ api, children }: { api: VibeAgentApi; children: ReactNode }) {
  return <ChatContext.Provider value={api}>{children}</ChatContext.Provider>;
}

/** The window's chat controller; null outside a project window's chat host. */
export function useChat(): VibeAgentApi | null {
  return useContext(ChatContext);
}
