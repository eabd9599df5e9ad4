// Dialog hosts that nothing on a first screen shows: each loads on the first
// window event that asks for it, so its module stays out of the first
// screen's script. Only hosts whose requests are plain window events belong
// here: a request made while the module loads is handed on once the host has
// mounted. A request answered in the same turn (the outside read's claim)
// needs its host mounted from the start.

import { useEffect, useRef, useState, type ComponentType } from "react";
import { dispatchWindowEvent, onWindowEvent, type WindowEventName } from "../base/windowEvents";
import { OPEN_ABOUT_EVENT, OPEN_FEEDBACK_EVENT } from "../frame/helpDialogs";
import { OPEN_GUIDE_EVENT } from "../frame/guide";
import { OPEN_PROJECT_MEMORY_EVENT } from "../assistant/memory/panel/panelModel";
import { OPEN_GITHUB_SIGN_IN_EVENT } from "../git";
import { QUICK_SHARE_EVENT } from "../lan";

interface Request {
  name: WindowEventName;
  detail: unknown;
}

export function lazyHost(events: readonly WindowEventName[], load: () => Promise<ComponentType>): ComponentType {
  let loading: Promise<ComponentType> | null = null;
  return function LazyHost() {
    const [Host, setHost] = useState<{ component: ComponentType } | null>(null);
    const waiting = useRef<Request[]>([]);
    useEffect(() => {
      if (Host) return undefined;
      const stops = events.map((name) =>
        onWindowEvent(name, (detail) => {
          waiting.current.push({ name, detail });
          loading ??= load();
          void loading.then(
            (component) => setHost({ component }),
            (failure: unknown) => {
              // The next request tries again (a download cut short by a network
              // change succeeds then); the ones made meanwhile are dropped.
              loading = null;
              waiting.current = [];
              console.error("[App] A dialog did not load:", failure);
            },
          );
        }),
      );
      return () => stops.forEach((stop) => stop());
    }, [Host]);
    // The host's own listeners are in place by now: its effects run before this one.
    useEffect(() => {
      if (!Host) return;
      for (const { name, detail } of waiting.current.splice(0))
        (dispatchWindowEvent as (name: WindowEventName, detail: unknown) => boolean)(name, detail);
    }, [Host]);
    return Host ? <Host.component /> : null;
  };
}

export const GuideHost = lazyHost([OPEN_GUIDE_EVENT], () =>
  import("./guide/GuideDialog").then((module) => module.GuideHost),
);
export const HelpDialogsHost = lazyHost([OPEN_FEEDBACK_EVENT, OPEN_ABOUT_EVENT], () =>
  import("./feedback/FeedbackDialog").then((module) => module.HelpDialogsHost),
);
export const ProjectMemoryHost = lazyHost([OPEN_PROJECT_MEMORY_EVENT], () =>
  import("../assistant/memory/panel/ProjectMemoryHost").then((module) => module.ProjectMemoryHost),
);
export const GitHubSignInHost = lazyHost([OPEN_GITHUB_SIGN_IN_EVENT], () =>
  import("../git/lazy").then((module) => module.GitHubSignInDialog),
);
export const QuickShareHost = lazyHost([QUICK_SHARE_EVENT], () =>
  import("../lan/lazy").then((module) => module.QuickShareDialog),
);
