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
