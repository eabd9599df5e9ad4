// The chat regions load on first use, so the chat's libraries (Markdown,
// highlighting, the agent) stay out of the window's first paint. Each shows
// "Loading" until its module is there.

import { lazy, Suspense, type ComponentType } from "react";

function RegionLoading() {
  return (
    <div className="region-loading" role="status">
      Loading
    </div>
  );
}

function lazyRegion(load: () => Promise<ComponentType>) {
  const Lazy = lazy(() => load().then((component) => ({ default: component })));
  return function Region() {
    return (
      <Suspense fallback={<RegionLoading />}>
        <Lazy />
      </Suspense>
    );
  };
}

export const DevChatRegion = lazyRegion(() => import("./ChatRegions").then((module) => module.DevChatPanel));
export const VibeChatRegion = lazyRegion(() => import("./ChatRegions").then((module) => module.VibeChat));
export const VibeChatListRegion = lazyRegion(() => import("./ChatRegions").then((module) => module.VibeChatList));

const LazyHost = lazy(() => import("./WindowChatHost").then((module) => ({ default: module.WindowChatHost })));

/** The window's chat controller, kept while the workspace is shown. */
export function ChatHostRegion() {
  return (
    <Suspense fallback={null}>
      <LazyHost />
    </Suspense>
  );
}

/** The terminal's ways into the chat, loaded when first used. */
export const terminalChatActions = {
  onSendToAgent: (prompt: string) =>
    void import("./windowChat").then((module) =>
      module
        .handleTerminalSendToAgent(prompt)
        .catch((failure: unknown) => console.warn("[Chat] Could not send to the agent:", failure)),
    ),
  onAddToChat: (text: string) => void import("./windowChat").then((module) => module.addTextToChat(text)),
};
