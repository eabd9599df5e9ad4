// The agent chat as the editor sees it: whether one is ready and how to hand
// it a request. The page lends it once at start; without it the editor's
// "fix with AI" offer says the chat is still starting.

import { useSyncExternalStore } from "react";
import { createSeam } from "../base/seam";

export interface AgentChatChannel {
  subscribe(listener: () => void): () => void;
  isReady(): boolean;
  send(text: string): Promise<void>;
}

const agentChat = createSeam<AgentChatChannel>();

export const provideAgentChat = agentChat.provide;

const noSubscription = () => () => {};
const notReady = () => false;

export function useAgentChatReady(): boolean {
  const channel = agentChat.get();
  return useSyncExternalStore(channel?.subscribe ?? noSubscription, channel?.isReady ?? notReady);
}

export function sendToAgentChat(text: string): Promise<void> {
  const channel = agentChat.get();
  return channel
    ? channel.send(text)
    : Promise.reject(new Error("The AI chat is still starting. Try again in a moment."));
}
