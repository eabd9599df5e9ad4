// The window's one chat controller, published by the chat host and read by
// the dev panel's chat, the vibe view and the window's handlers, so that a
// mode switch keeps the conversation.

import { useSyncExternalStore } from "react";
import { createStore } from "../../../base/store";
import type { VibeAgentApi } from "../types";

const current = createStore<VibeAgentApi | null>(null);

export const publishChat = (api: VibeAgentApi | null) => current.set(api);

export const getChat = (): VibeAgentApi | null => current.getSnapshot();

export const subscribeChat = current.subscribe;

/** The window's chat controller; null until the chat host has one. */
export function useChat(): VibeAgentApi | null {
  return useSyncExternalStore(current.subscribe, current.getSnapshot);
}
