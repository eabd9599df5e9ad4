// The frame's actions, shared by the menus, the toolbar, the shortcuts and
// the command palette. An action without `run` belongs to a feature that is
// not built yet: it is shown disabled everywhere.

import { setNativeCleanExit } from "../invoke";
import { exitProcess } from "../invoke";
import { setMode, toggleExplorer, toggleRight, toggleSearch, toggleTerminal } from "./layoutStore";
import { openNotificationPanel } from "./notifications";
import { openPalette } from "./paletteStore";
import { resetZoom, zoomIn, zoomOut } from "./zoom";
import { editorStore } from "../editor/editorStore";
import { closeProjectConfirmed, openProjectConfirmed, projectController, startNewItem } from "../workspace";

export interface FrameAction {
  run?: () => void;
}

export const AUTH_REQUIRED_EVENT = "tovrane-auth-required";

/** Role agents need a signed-in account; there is no account sign-in in this build yet. */
function requestRoleAgents() {
  window.dispatchEvent(new CustomEvent(AUTH_REQUIRED_EVENT, { detail: { feature: "roleAgents" } }));
}

function pageClipboard(command: "cut" | "copy" | "paste") {
  return () => {
    document.execCommand(command);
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
  openProject: { run: () => void openProjectConfirmed() },
  newWindow: { run: () => void projectController.openNewWindow(null) },
  openProjectInNewWindow: { run: () => void projectController.openCurrentProjectInNewWindow() },
  newFile: { run: () => startNewItem("file") },
  newFileFromTemplate: {},
  newFolder: { run: () => startNewItem("folder") },
  newTab: {},
  save: { run: () => void editorStore.save() },
  saveAll: { run: () => void editorStore.saveAll() },
  toggleAutoSave: { run: () => editorStore.toggleAutoSave() },
  closeProject: { run: () => void closeProjectConfirmed() },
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
  toggleWordWrap: { run: () => editorStore.toggleWordWrap() },
  debugAssistant: {},
  aiSettings: {},
  inlineAssistant: {},
  toggleInlineSuggestions: {},
  welcome: {},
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

export function runAction(id: ActionId): boolean {
  const action: FrameAction = ACTIONS[id];
  if (!action.run) return false;
  action.run();
  return true;
}

export const isActionEnabled = (id: ActionId) => (ACTIONS[id] as FrameAction).run !== undefined;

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
