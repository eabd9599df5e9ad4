// The page's workspace layout: mode, which panels show, their stored sizes
// and the drag in progress. Sizes and the mode persist through the settings
// store; panel visibility starts afresh on every page load.

import { useSyncExternalStore } from "react";
import { DEFAULT_BOTTOM, DEFAULT_SIDEBAR, readRightWidth, readStoredSize, rightPanelFits } from "./layoutMath";
import { getZoom } from "./zoom";
import { getPersistentSetting, setPersistentSetting } from "./settings";
import { createEmitter } from "../base/store";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-layout-resize-end": void;
    "tovrane-toggle-vibe-terminal": void;
    "tovrane-show-vibe-terminal": void;
  }
}

export type WorkspaceMode = "dev" | "vibe";
export type RightContent = "chat" | "git" | "roleAgents" | "games";
export type DragSide = "left" | "right" | "bottom";

export interface WorkspaceLayout {
  mode: WorkspaceMode;
  transition: "to-vibe" | "to-dev" | null;
  explorerVisible: boolean;
  searchVisible: boolean;
  sidebarWidth: number;
  rightWidth: number;
  bottomHeight: number;
  rightContent: RightContent | null;
  terminalVisible: boolean;
  vibeSidebarVisible: boolean;
  drag: DragSide | null;
}

export const MODE_KEY = "tovrane-app-mode";
const SIDEBAR_KEY = "tovrane-sidebar-width";
const RIGHT_KEY = "tovrane-right-panel-width";
const BOTTOM_KEY = "tovrane-bottom-panel-height";
const VIBE_SIDEBAR_KEY = "tovrane-show-vibe-sidebar";
export const RESIZE_END_EVENT = "tovrane-layout-resize-end";

function readLayout(): WorkspaceLayout {
  const mode: WorkspaceMode = getPersistentSetting(MODE_KEY) === "vibe" ? "vibe" : "dev";
  const sidebarWidth = readStoredSize(getPersistentSetting(SIDEBAR_KEY), DEFAULT_SIDEBAR);
  return {
    mode,
    transition: null,
    explorerVisible: mode === "dev",
    searchVisible: false,
    sidebarWidth: mode === "dev" ? Math.max(160, sidebarWidth) : sidebarWidth,
    rightWidth: readRightWidth(getPersistentSetting(RIGHT_KEY)),
    bottomHeight: readStoredSize(getPersistentSetting(BOTTOM_KEY), DEFAULT_BOTTOM),
    rightContent: null,
    terminalVisible: false,
    vibeSidebarVisible: getPersistentSetting(VIBE_SIDEBAR_KEY) !== "false",
    drag: null,
  };
}

let layout: WorkspaceLayout | null = null;
const changes = createEmitter();
let saveTimer: ReturnType<typeof setTimeout> | null = null;
let transitionTimer: ReturnType<typeof setTimeout> | null = null;

export function getLayout(): WorkspaceLayout {
  layout ??= readLayout();
  return layout;
}

function update(change: Partial<WorkspaceLayout>) {
  layout = { ...getLayout(), ...change };
  changes.emit();
}

function saveSizes() {
  const { sidebarWidth, rightWidth, bottomHeight } = getLayout();
  const write = (key: string, value: number) =>
    setPersistentSetting(key, String(Math.round(value))).catch(() => undefined);
  write(SIDEBAR_KEY, sidebarWidth);
  write(RIGHT_KEY, rightWidth);
  write(BOTTOM_KEY, bottomHeight);
}

/** New sizes; written 220 ms after the last change during a drag, at once otherwise. */
export function setSizes(sizes: Partial<Pick<WorkspaceLayout, "sidebarWidth" | "rightWidth" | "bottomHeight">>) {
  update(sizes);
  if (saveTimer !== null) clearTimeout(saveTimer);
  saveTimer = null;
  if (getLayout().drag !== null) saveTimer = setTimeout(saveSizes, 220);
  else saveSizes();
}

export function beginDrag(side: DragSide) {
  update({ drag: side });
}

export function endDrag() {
  update({ drag: null });
  if (saveTimer !== null) {
    clearTimeout(saveTimer);
    saveTimer = null;
  }
  saveSizes();
  dispatchWindowEvent(RESIZE_END_EVENT);
}

export function setMode(mode: WorkspaceMode) {
  const current = getLayout();
  if (transitionTimer !== null) clearTimeout(transitionTimer);
  transitionTimer = setTimeout(() => update({ transition: null }), 360);
  const change: Partial<WorkspaceLayout> = { mode, transition: mode === "vibe" ? "to-vibe" : "to-dev" };
  if (mode === "vibe") {
    Object.assign(change, { explorerVisible: false, terminalVisible: false });
    if (current.rightContent === "chat") change.rightContent = null;
  } else {
    Object.assign(change, { explorerVisible: true, sidebarWidth: Math.max(160, current.sidebarWidth) });
  }
  update(change);
  setPersistentSetting(MODE_KEY, mode).catch(() => undefined);
}

// Where the sidebar and the right panel cannot both be drawn, the one just
// opened wins and the other closes, so a lit button always has its panel.
const pageWidth = () => window.innerWidth / getZoom();

export function toggleExplorer() {
  const current = getLayout();
  if (current.mode === "vibe") return toggleVibeSidebar();
  const explorerVisible = !current.explorerVisible || current.searchVisible;
  update({
    explorerVisible,
    searchVisible: false,
    ...(explorerVisible && current.rightContent !== null && !rightPanelFits(pageWidth(), true, false)
      ? { rightContent: null }
      : {}),
  });
}

/** Puts the file explorer on screen: the dev workspace's sidebar, showing the files rather than the search. */
export function showExplorer() {
  if (getLayout().mode === "vibe") setMode("dev");
  const current = getLayout();
  if (current.explorerVisible && !current.searchVisible) return;
  update({
    explorerVisible: true,
    searchVisible: false,
    ...(current.rightContent !== null && !rightPanelFits(pageWidth(), true, false) ? { rightContent: null } : {}),
  });
}

export function toggleSearch() {
  const current = getLayout();
  const searchVisible = !current.searchVisible;
  update({
    searchVisible,
    explorerVisible: true,
    ...(current.rightContent !== null && !rightPanelFits(pageWidth(), true, searchVisible)
      ? { rightContent: null }
      : {}),
  });
}

export function toggleRight(content: RightContent) {
  const current = getLayout();
  const rightContent = current.rightContent === content ? null : content;
  const crowded = rightContent !== null && current.explorerVisible && current.mode === "dev";
  update({
    rightContent,
    ...(crowded && !rightPanelFits(pageWidth(), true, current.searchVisible)
      ? { explorerVisible: false, searchVisible: false }
      : {}),
  });
}

export function toggleTerminal() {
  const current = getLayout();
  if (current.mode === "vibe") {
    dispatchWindowEvent("tovrane-toggle-vibe-terminal");
    return;
  }
  update({ terminalVisible: !current.terminalVisible });
}

/** Shows the terminals: the dev layout's bottom panel, or the vibe layout's terminal column. */
export function showTerminal() {
  const current = getLayout();
  if (current.mode === "vibe") dispatchWindowEvent("tovrane-show-vibe-terminal");
  else if (!current.terminalVisible) update({ terminalVisible: true });
}

export function toggleVibeSidebar() {
  const visible = !getLayout().vibeSidebarVisible;
  update({ vibeSidebarVisible: visible });
  setPersistentSetting(VIBE_SIDEBAR_KEY, visible ? "true" : "false").catch(() => undefined);
}

export function useLayout(): WorkspaceLayout {
  return useSyncExternalStore(changes.subscribe, getLayout);
}

/** Calls `listener` on every change of the layout; answers the unsubscribe. */
export const subscribeLayout = changes.subscribe;

/** Whether a view that uses the chat's controller is on screen (the vibe frame, the chat panel, the terminal's chat). */
export function chatInView({ mode, rightContent, terminalVisible }: WorkspaceLayout = getLayout()): boolean {
  return mode === "vibe" || rightContent === "chat" || terminalVisible;
}

/** Tests only: read the settings again as a fresh page would. */
export function resetLayoutForTests() {
  layout = null;
}
