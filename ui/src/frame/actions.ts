// The frame's actions, shared by the menus, the toolbar, the shortcuts and
// the command palette. An action without `run` belongs to a feature that is
// not built yet: it is shown disabled everywhere. An action with `enabled`
// is disabled while that answers false (a project action without a project).

import { createSeam } from "../base/seam";
import { focusedBeforeMenu } from "../base/focusTrail";
import { closeWindow, focusWindow, runEditingCommand, setNativeCleanExit, exitProcess, openExternal } from "../invoke";
import { getLayout, setMode, toggleExplorer, toggleRight, toggleSearch, toggleTerminal } from "./layoutStore";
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
import { saveResponsivenessReport, startResponsivenessRecording } from "./responsiveness";
import { isTourAvailable, openGuide, startWorkspaceTour } from "./guide";
import { openAbout, openFeedback } from "./helpDialogs";
import { dispatchWindowEvent } from "../base/windowEvents";
import { confirmExitEverywhere, type LeaveQuestion } from "./exitAcrossWindows";
import { OPEN_DEBUG_ASSISTANT_EVENT, OPEN_INLINE_ASSISTANT_EVENT } from "../base/assistantEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-auth-required": { feature: string };
    /** Opens the Role Agents room panel (in-app message routes). */
    "tovrane-open-role-agents": void;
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
  /** Before the window closes or the program quits: true when nothing unsaved stands in the way. */
  confirmLeave(): Promise<boolean>;
  /** Whether any edit is unsaved. */
  holdsUnsavedEdits(): boolean;
  /** Whether an unsaved edit was made after the last answer that let the window go. */
  holdsUnconfirmedEdits(): boolean;
  undo(): void;
  redo(): void;
}

const features = createSeam<FeatureActions>();

export const provideFeatureActions = features.provide;

const feature =
  (name: Exclude<keyof FeatureActions, "confirmLeave" | "holdsUnsavedEdits" | "holdsUnconfirmedEdits">) => () =>
    features.get()?.[name]();

let leaveAsked = false;

/**
 * Asks about unsaved edits before the window goes; true when it may. One
 * question at a time: a close that comes while it is open (the window
 * manager's again, the title bar's, File > Exit) is answered false and
 * leaves the decision to the question already shown.
 */
export async function confirmLeave(): Promise<boolean> {
  const lent = features.get();
  if (!lent) return true;
  if (leaveAsked) return false;
  leaveAsked = true;
  try {
    return await lent.confirmLeave();
  } finally {
    leaveAsked = false;
  }
}

/** Whether `confirmLeave` would ask: any unsaved edit, or (again) one made since the last answer. */
export function leaveWouldAsk(again: boolean): boolean {
  const lent = features.get();
  if (!lent) return false;
  return again ? lent.holdsUnconfirmedEdits() : lent.holdsUnsavedEdits();
}

/** This window's question about leaving, as Exit in any window asks it. */
export const leaveQuestion: LeaveQuestion = {
  wouldAsk: leaveWouldAsk,
  confirm: confirmLeave,
  bringToFront: () => focusWindow().then(() => undefined),
};

/** The window's own close (title bar, window manager): asks first, then closes. */
export async function closeWindowAfterAsking(): Promise<void> {
  if (await confirmLeave()) await closeWindow();
}

export const DOCUMENTATION_ADDRESS = "https://tovrane.dev/docs";

/** Opens the documentation in the system browser. */
export function openDocumentation() {
  void openExternal(DOCUMENTATION_ADDRESS).catch((failure: unknown) =>
    console.error("Failed to open the documentation:", failure),
  );
}

export const AUTH_REQUIRED_EVENT = "tovrane-auth-required";

/** The room panel: rooms on the local network need no account. */
function toggleRoleAgents() {
  toggleRight("roleAgents");
}

export function openRoleAgents() {
  if (getLayout().rightContent !== "roleAgents") toggleRight("roleAgents");
}

// The window runs these natively on the focused element; a browser tab
// cannot, and does what the page itself may: the Edit menu's clipboard commands
// act where the focus was before the menu took it, as their keyboard shortcuts
// do. Without an element to return to, the editor takes the command.
function pageClipboard(command: "cut" | "copy" | "paste") {
  return () => {
    const target = focusedBeforeMenu() ?? document.querySelector<HTMLElement>(".monaco-editor textarea");
    target?.focus();
    // The window's own commands need a text selection (Cut an editable one) to act at all.
    if (handlesOwnClipboard(target))
      target.dispatchEvent(new ClipboardEvent(command, { bubbles: true, cancelable: true }));
    else runEditingCommand(command).catch(() => document.execCommand(command));
  };
}

// A focused control that is no text field, with no text selected, gets the
// event itself: the explorer's tree copies, cuts and pastes the items it holds
// without the clipboard's text.
function handlesOwnClipboard(target: HTMLElement | null): target is HTMLElement {
  const selected = !(document.getSelection()?.isCollapsed ?? true);
  return target !== null && !selected && target.closest("input, textarea, [contenteditable]") === null;
}

export async function quitApplication() {
  if (!(await confirmExitEverywhere(leaveQuestion))) return;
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
  undo: { run: feature("undo") },
  redo: { run: feature("redo") },
  cut: { run: pageClipboard("cut") },
  copy: { run: pageClipboard("copy") },
  paste: { run: pageClipboard("paste") },
  openPalette: { run: openPalette },
  toggleExplorer: { run: toggleExplorer },
  toggleSearch: { run: toggleSearch },
  toggleGit: { run: () => toggleRight("git") },
  toggleChat: { run: () => toggleRight("chat") },
  toggleRoleAgents: { run: toggleRoleAgents },
  toggleGames: { run: () => toggleRight("games") },
  toggleTerminal: { run: toggleTerminal },
  openNotifications: { run: openNotificationPanel },
  zoomIn: { run: zoomIn },
  zoomOut: { run: zoomOut },
  resetZoom: { run: resetZoom },
  toggleWordWrap: { run: feature("toggleWordWrap") },
  debugAssistant: { run: () => dispatchWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, undefined) },
  aiSettings: { run: () => openPreferences() },
  inlineAssistant: { run: () => dispatchWindowEvent(OPEN_INLINE_ASSISTANT_EVENT) },
  toggleInlineSuggestions: { run: () => void dispatchWindowEvent("toggleInlineSuggestions") },
  welcome: { run: showWelcome },
  documentation: { run: openDocumentation },
  workspaceTour: { run: startWorkspaceTour, enabled: isTourAvailable },
  guide: { run: () => openGuide() },
  feedback: { run: openFeedback },
  about: { run: openAbout },
  modeVibe: { run: () => setMode("vibe") },
  modeDev: { run: () => setMode("dev") },
  performanceStart: { run: startResponsivenessRecording },
  performanceStop: { run: () => void saveResponsivenessReport() },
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
