// The window's project as the frame sees it, and the seam the workspace's
// project controller fills. The frame decides the screen from it (the home
// view while the window has no project), runs the menu's project actions
// through the controller and opens new windows.
//
// The controller calls `provideProjectController` once, reports every change
// of its open project with `setWindowProject` and its flat file list (for the
// command palette) with `setProjectFiles`; until a controller is provided the
// project actions are disabled.

import { useSyncExternalStore } from "react";
import { isBrowserTab, openAppWindow } from "../invoke";
import { postNotification } from "./notifications";
import { createSeam } from "../base/seam";
import { createEmitter } from "../base/store";

export interface ProjectController {
  /** Makes the folder the window's project. */
  loadProject(path: string): unknown;
  /** Asks for a folder and loads it. */
  openProject(): unknown;
  /** Closes the window's project (the window then shows the home view). */
  closeProject(): unknown;
  /** Opens a project file in the editor (the palette's file rows). */
  openFile?(path: string): unknown;
  /** Asks for a parent folder, makes the project there from its template and opens it. */
  createProject?(name: string, type: string, framework: string): Promise<void>;
}

/**
 * The start-up project: "deciding" while the page asks which project the window
 * opens with (nothing is drawn yet, so no screen flashes), "opening" while that
 * project loads (the workspace is drawn), "done" afterwards.
 */
export type ProjectStartup = "deciding" | "opening" | "done";

export interface WindowProject {
  path: string | null;
  startup: ProjectStartup;
  /** Whether a project controller has been provided. */
  controlled: boolean;
  /** The home view was asked for ("Welcome") while no project is open. */
  homeRequested: boolean;
}

let state: WindowProject = { path: null, startup: "done", controlled: false, homeRequested: false };
const controllers = createSeam<ProjectController>();
const changes = createEmitter();

function commit(next: WindowProject) {
  state = next;
  changes.emit();
}

export const provideProjectController = controllers.provide;
controllers.subscribe(() => commit({ ...state, controlled: controllers.get() !== null }));

export const getWindowProject = () => state;

/** Records the window's project (the controller keeps the native window title in step). */
export function setWindowProject(path: string | null) {
  const project = path === "" ? null : path;
  commit({ ...state, path: project, homeRequested: project === null ? state.homeRequested : false });
}

/** The controller reports how far the start-up project has come. */
export function setProjectStartup(startup: ProjectStartup) {
  if (startup !== state.startup) commit({ ...state, startup });
}

/** The screen the window shows: the home view without a project once it can open one, or when asked for. */
export const showsHome = (project: WindowProject) =>
  project.path === null && (project.homeRequested || (project.controlled && project.startup === "done"));

/** Nothing is drawn while the page asks which project its window opens with. */
export const decidesProject = (project: WindowProject) =>
  project.path === null && project.startup === "deciding" && !project.homeRequested;

export function useWindowProject(): WindowProject {
  return useSyncExternalStore(changes.subscribe, () => state);
}

export const canControlProject = () => controllers.get() !== null;
export const canOpenFiles = () => controllers.get()?.openFile !== undefined;

export function openProjectFile(path: string) {
  const controller = controllers.get();
  if (!controller?.openFile) return;
  void Promise.resolve(controller.openFile(path)).catch((failure: unknown) =>
    console.error("Failed to open file:", failure),
  );
}

export const canCreateProjects = () => controllers.get()?.createProject !== undefined;

/** Creates a project from a template; rejects with the reason it could not. */
export async function createProject(name: string, type: string, framework: string): Promise<void> {
  const controller = controllers.get();
  if (!controller?.createProject) throw new Error("Creating projects is not available.");
  await controller.createProject(name, type, framework);
}

export function loadProject(path: string) {
  const controller = controllers.get();
  if (!controller) return;
  void Promise.resolve(controller.loadProject(path)).catch((failure: unknown) =>
    console.error("Error loading project:", failure),
  );
}

export function openProject() {
  const controller = controllers.get();
  if (!controller) return;
  void Promise.resolve(controller.openProject()).catch((failure: unknown) =>
    console.error("Error opening project:", failure),
  );
}

export function closeProject() {
  const controller = controllers.get();
  if (!controller) return;
  void Promise.resolve(controller.closeProject()).catch((failure: unknown) =>
    console.error("Failed to close project:", failure),
  );
}

/** "Welcome": closes the project, which shows the home view. */
export function showWelcome() {
  commit({ ...state, homeRequested: true });
  if (state.path !== null) closeProject();
}

/** Opens another window, with the given project or none. The answer is the new window's label. */
export async function openNewWindow(projectPath: string | null = null): Promise<string | null> {
  let label: string;
  try {
    label = await openAppWindow(projectPath);
  } catch (failure) {
    console.error("Error opening new window:", failure);
    return null;
  }
  if (isBrowserTab()) openWindowTab(label, projectPath);
  return label;
}

/** The address of a window's page in the web door. */
export function windowTabAddress(label: string, projectPath: string | null, origin = location.origin): string {
  const address = new URL("/index.html", origin);
  if (projectPath !== null && projectPath.trim() !== "") address.searchParams.set("projectPath", projectPath);
  address.searchParams.set("window", label);
  return address.toString();
}

// A browser tab has no back end that can show a window: the new window is a new tab.
function openWindowTab(label: string, projectPath: string | null) {
  const address = windowTabAddress(label, projectPath);
  if (window.open(address, "_blank")) return;
  postNotification({
    kind: "warning",
    title: "The browser blocked the new window",
    body: `Open it in a new tab: ${address}`,
  });
}

export function openCurrentProjectInNewWindow() {
  if (state.path !== null) void openNewWindow(state.path);
}

/** A file of the project's flat list, as the palette matches it. */
export interface ProjectFile {
  path: string;
  name: string;
  /** The path inside the project. */
  within: string;
}

const NO_FILES: readonly ProjectFile[] = [];
let files: readonly ProjectFile[] = NO_FILES;
const fileChanges = createEmitter();

export function setProjectFiles(next: readonly ProjectFile[]) {
  files = next;
  fileChanges.emit();
}

export function useProjectFiles(): readonly ProjectFile[] {
  return useSyncExternalStore(fileChanges.subscribe, () => files);
}
