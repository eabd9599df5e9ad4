// The frame's actions, shared by the menus, the toolbar, the shortcuts and
// the command palette. An action without `run` belongs to a feature that is
// not built yet: it is shown disabled everywhere. An action with `enabled`
// is disabled while that answers false (a project action without a project).

import { runEditingCommand, setNativeCleanExit, exitProcess } from "../invoke";
import { setMode, toggleExplorer, toggleRight, toggleSearch, toggleTerminal } from "./layoutStore";
import { openNotificationPanel } from "./notifications";
import { openPalette } from "./paletteStore";
import { openPreferences } from "./preferencesStore";
import {
  canControlProject,
  closeProject,
  getWindowProject,
  openCurrentProjectInNewWindow,
  openNewWindow,
  openProject,
  showWelcome,
} from "./project";
import { resetZoom, zoomIn, zoomOut } from "./zoom";
import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-auth-required": { feature: string };
    toggleInlineSuggestions: void;
  }
}

export interface FrameAction {
  run?: () => void;
  enabled?: () => boolean;
}

/** The actions the features run; the page provides them once at start. */
export interface FeatureActions {
  newFile(): void;
  newFileFromTemplate(): void;
  newFolder(): void;
  newTab(): void;
  save(): void;
  saveAll(): void;
  toggleAutoSave(): void;
  toggleWordWrap(): void;
  projectMemory(): void;
}

let features: FeatureActions | null = null;

export function provideFeatureActions(next: FeatureActions | null) {
  features = next;
}

const feature = (name: keyof FeatureActions) => () => features?.[name]();

export const AUTH_REQUIRED_EVENT = "tovrane-auth-required";

/** Role agents need a signed-in account; there is no account sign-in in this build yet. */
function requestRoleAgents() {
  dispatchWindowEvent(AUTH_REQUIRED_EVENT, { feature: "roleAgents" });
}

/** True inside the title bar's menus, which take the focus while open. */
export const isInMenu = (element: Element) => element.closest('[role="menubar"], [role="menu"]') !== null;

// The element that had the focus before a menu took it: the Edit menu's
// clipboard commands act there, as their keyboard shortcuts do.
let focusBeforeMenu: HTMLElement | null = null;
document.addEventListener(
  "focusin",
  (event) => {
    if (event.target instanceof HTMLElement && !isInMenu(event.target)) focusBeforeMenu = event.target;
  },
  true,
);

// The window runs these natively on the focused element; a browser tab
// cannot, and does what the page itself may. Without an element to return
// to, the editor takes the command.
function pageClipboard(command: "cut" | "copy" | "paste") {
  return () => {
    const target = focusBeforeMenu?.isConnected
      ? focusBeforeMenu
      : document.querySelector<HTMLElement>(".monaco-editor textarea");
    target?.focus();
    runEditingCommand(command).catch(() => document.execCommand(command));
  };
}

export async function quitApplication() {
  await setNativeCleanExit(true).catch(() => undefined);
  try {
    await exitProcess(0);
  } catch (failure) {
    await setNativeCleanExit(false).catch(() => undefined);
    console.error("Failed to quit Tovrane:", failure);
  }
}

export const ACTIONS = {
  openProject: { run: openProject, enabled: canControlProject },
  newWindow: { run: () => void openNewWindow(null) },
  openProjectInNewWindow: {
    run: openCurrentProjectInNewWindow,
    enabled: () => getWindowProject().path !== null,
  },
  newFile: { run: feature("newFile") },
  newFileFromTemplate: { run: feature("newFileFromTemplate") },
  newFolder: { run: feature("newFolder") },
  newTab: { run: feature("newTab"), enabled: () => getWindowProject().path !== null },
  save: { run: feature("save") },
  saveAll: { run: feature("saveAll") },
  toggleAutoSave: { run: feature("toggleAutoSave") },
  closeProject: { run: closeProject, enabled: () => canControlProject() && getWindowProject().path !== null },
  exit: { run: () => void quitApplication() },
  undo: {},
  redo: {},
  cut: { run: pageClipboard("cut") },
  copy: { run: pageClipboard("copy") },
  paste: { run: pageClipboard("paste") },
  openPalette: { run: openPalette },
  toggleExplorer: { run: toggleExplorer },
  toggleSearch: { run: toggleSearch },
  toggleGit: { run: () => toggleRight("git") },
  toggleChat: { run: () => toggleRight("chat") },
  toggleRoleAgents: { run: requestRoleAgents },
  toggleGames: { run: () => toggleRight("games") },
  toggleTerminal: { run: toggleTerminal },
  openNotifications: { run: openNotificationPanel },
  zoomIn: { run: zoomIn },
  zoomOut: { run: zoomOut },
  resetZoom: { run: resetZoom },
  toggleWordWrap: { run: feature("toggleWordWrap") },
  debugAssistant: {},
  aiSettings: { run: () => openPreferences() },
  projectMemory: { run: feature("projectMemory"), enabled: () => getWindowProject().path !== null },
  inlineAssistant: {},
  toggleInlineSuggestions: { run: () => void dispatchWindowEvent("toggleInlineSuggestions") },
  welcome: { run: showWelcome },
  documentation: {},
  workspaceTour: {},
  guide: {},
  feedback: {},
  about: {},
  modeVibe: { run: () => setMode("vibe") },
  modeDev: { run: () => setMode("dev") },
  performanceStart: {},
  performanceStop: {},
} satisfies Record<string, FrameAction>;

export type ActionId = keyof typeof ACTIONS;

export function isActionEnabled(id: ActionId): boolean {
  const action: FrameAction = ACTIONS[id];
  return action.run !== undefined && (action.enabled?.() ?? true);
}

export function runAction(id: ActionId): boolean {
  if (!isActionEnabled(id)) return false;
  (ACTIONS[id] as FrameAction).run!();
  return true;
}

/** The palette's command ids and the action each runs. */
export const PALETTE_ACTIONS: Record<string, ActionId> = {
  "performance.start": "performanceStart",
  "performance.stop": "performanceStop",
  "file.openProject": "openProject",
  "ai.projectMemory": "projectMemory",
  "file.save": "save",
  "file.saveAll": "saveAll",
  "view.toggleSearch": "toggleSearch",
  "view.toggleAIChat": "toggleChat",
  "view.toggleTerminal": "toggleTerminal",
  "view.toggleGit": "toggleGit",
  "view.toggleGames": "toggleGames",
  "view.toggleExplorer": "toggleExplorer",
  "mode.vibe": "modeVibe",
  "mode.dev": "modeDev",
  "editor.inlineAssistant": "inlineAssistant",
  "editor.toggleSuggestions": "toggleInlineSuggestions",
  "tools.debugAssistant": "debugAssistant",
};
