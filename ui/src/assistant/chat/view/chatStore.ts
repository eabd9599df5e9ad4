// The window's one chat controller, published by the chat host and read by
// the dev panel's chat, the vibe view and the window's handlers, so that a
// mode switch keeps the conversation.

import { useSyncExternalStore } from "react";
import type { VibeAgentApi } from "../types";

let current: VibeAgentApi | null = null;
const listeners = new Set<() => void>();

export function publishChat(api: VibeAgentApi | null) {
  if (api === current) return;
  current = api;
  for (const listener of [...listeners]) listener();
}

export function getChat(): VibeAgentApi | null {
  return current;
}

export function subscribeChat(listener: () => void) {
  listeners.add(listener);
  return () => void listeners.delete(listener);
}

/** The window's chat controller; null until the chat host has one. */
export function useChat(): VibeAgentApi | null {
  return useSyncExternalStore(subscribeChat, getChat);
}
