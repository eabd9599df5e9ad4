// Regions that are not on screen when a window opens load on first use, so
// their libraries (the terminal emulator, the search and git panels) stay out of the
// first paint; the editor and the explorer load right after the title bar,
// which works before them. Each shows "Loading" until its module is there.

import { Component, lazy, Suspense, useEffect, useState, type ComponentProps, type ReactNode } from "react";
import { isLoadFailure } from "../frame/crashRecovery";
import { whenSettled } from "../frame/settle";
import { chatInView, subscribeLayout } from "../frame/layoutStore";

const LazySearchPanel = lazy(() => import("../search/lazy").then((module) => ({ default: module.SearchPanel })));
const LazyGitPanel = lazy(() => import("../git/lazy").then((module) => ({ default: module.GitPanel })));
const LazyGamesPanel = lazy(() => import("../games").then((module) => ({ default: module.GamesPanel })));
const LazyRoomPanel = lazy(() => import("../lan/lazy").then((module) => ({ default: module.RoomPanel })));
const LazyRoomKeeper = lazy(() => import("../lan/lazy").then((module) => ({ default: module.RoomKeeper })));
const LazyEditorArea = lazy(() => import("../editor/lazy").then((module) => ({ default: module.EditorArea })));
const LazyDebugAssistantItem = lazy(() =>
  import("../editor/lazy").then((module) => ({ default: module.DebugAssistantStatusItem })),
);
const LazyExplorerPanel = lazy(() => import("../workspace/lazy").then((module) => ({ default: module.ExplorerPanel })));
const LazyNewFileDialog = lazy(() => import("../workspace/lazy").then((module) => ({ default: module.NewFileDialog })));
const LazyTerminalRegion = lazy(() =>
  import("../terminal/lazy").then((module) => ({ default: module.TerminalRegion })),
);

let markDrawn = () => {};
const firstScreenDrawn = new Promise<void>((resolve) => (markDrawn = resolve));

/** The page entry marks its first render: work waiting for the first screen may follow it. */
export function firstScreenRendered(): void {
  markDrawn();
}

/**
 * Runs `run` once the first screen is drawn, its regions (the editor and the
 * explorer) have loaded and then the window has settled (see `whenSettled`),
 * or the page is next idle while a view that uses the chat is on screen (the
 * agents there need what runs here): for what no first screen shows, so its
 * modules and calls neither compete with the start's own requests nor land in
 * front of the first click or key. The regions load whatever the screen (a
 * home view needs them once a project opens).
 */
export function afterFirstScreen(run: () => void): void {
  const start = () => {
    let ran = false;
    const stops: (() => void)[] = [];
    const once = () => {
      if (ran) return;
      ran = true;
      stops.forEach((stop) => stop());
      run();
    };
    const soonIfChat = () => {
      if (!chatInView()) return;
      if (typeof requestIdleCallback === "function") requestIdleCallback(once, { timeout: CHAT_IDLE_MS });
      else setTimeout(once, 0);
    };
    stops.push(whenSettled(once), subscribeLayout(soonIfChat));
    soonIfChat();
  };
  void firstScreenDrawn
    .then(() => Promise.all([import("../editor/lazy"), import("../workspace/lazy")]))
    .then(start, start);
}

/** The idle wait's limit once the chat is on screen. */
const CHAT_IDLE_MS = 1000;

export function RegionLoading() {
  return (
    <div className="region-loading" role="status">
      Loading
    </div>
  );
}

export function EditorRegion() {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyEditorArea />
    </Suspense>
  );
}

export function ExplorerRegion() {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyExplorerPanel />
    </Suspense>
  );
}

/** The new-file dialog, drawn only once asked for; nothing shows while it loads. */
export function NewFileDialogRegion() {
  return (
    <Suspense fallback={null}>
      <LazyNewFileDialog />
    </Suspense>
  );
}

export function DebugAssistantStatusRegion() {
  return (
    <Suspense fallback={null}>
      <LazyDebugAssistantItem />
    </Suspense>
  );
}

export function SearchRegion(props: ComponentProps<typeof LazySearchPanel>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazySearchPanel {...props} />
    </Suspense>
  );
}

export function GitRegion(props: ComponentProps<typeof LazyGitPanel>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyGitPanel {...props} />
    </Suspense>
  );
}

export function GamesRegion(props: ComponentProps<typeof LazyGamesPanel>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyGamesPanel {...props} />
    </Suspense>
  );
}

export function RoomRegion() {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyRoomPanel />
    </Suspense>
  );
}

/** The window's room, alive while its panel is hidden (it hears messages, mentions and stops). */
export function RoomKeeperRegion() {
  return (
    <Suspense fallback={null}>
      <LazyRoomKeeper />
    </Suspense>
  );
}

export function TerminalRegion(props: ComponentProps<typeof LazyTerminalRegion>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyTerminalRegion {...props} />
    </Suspense>
  );
}

/** True once the window has settled (see `whenSettled`). */
export function useSettled(): boolean {
  const [settled, setSettled] = useState(false);
  useEffect(() => (settled ? undefined : whenSettled(() => setSettled(true))), [settled]);
  return settled;
}

interface BackgroundLoadState {
  failure: { thrown: unknown } | null;
}

/**
 * Parts started late whose module could not be downloaded (the back end gone,
 * the network changed) leave the window as it is, so open files can still be
 * saved and the banners say why; any other failure goes on to the view's own
 * boundary.
 */
class BackgroundLoad extends Component<{ children: ReactNode }, BackgroundLoadState> {
  state: BackgroundLoadState = { failure: null };

  static getDerivedStateFromError(thrown: unknown) {
    return { failure: { thrown } };
  }

  componentDidCatch(thrown: unknown) {
    if (isLoadFailure(thrown)) console.warn("[App] A background part did not load:", thrown);
  }

  render() {
    const { failure } = this.state;
    if (!failure) return this.props.children;
    if (isLoadFailure(failure.thrown)) return null;
    throw failure.thrown;
  }
}

/** Renders its children once `now` has been true or the window has settled; they stay from then on. */
export function WhenSettled({ now, children }: { now: boolean; children: ReactNode }) {
  const settled = useSettled();
  const [shown, setShown] = useState(now);
  if ((now || settled) && !shown) setShown(true);
  return shown ? <BackgroundLoad>{children}</BackgroundLoad> : null;
}

/** Renders its children from the moment `afterFirstScreen` runs. */
export function AfterFirstScreen({ children }: { children: ReactNode }) {
  const [shown, setShown] = useState(false);
  useEffect(() => afterFirstScreen(() => setShown(true)), []);
  return shown ? <BackgroundLoad>{children}</BackgroundLoad> : null;
}
