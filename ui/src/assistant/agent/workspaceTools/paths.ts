// Path resolution of the workspace tools: the back end's workspace guard in
// front of every access, and the one-time outside read for what the user
// approves. The credential and media tests run here first so that a refused
// path never reaches the back end.

import { isSameOrInside, nameOf, toSlashes } from "../../../base/paths";
import type { WorkspaceToolDoors, WorkspaceToolHost } from "./host";
import { errorText } from "../../../base/errorText";
import { isCredentialPath } from "../../../base/credentialPaths";
import { AUDIO_VIDEO_EXTENSIONS, extensionOf } from "../../../base/mediaFiles";

export const CREDENTIAL_BLOCKED = "Credential files are blocked for Pellaro. Change this in Settings → Permissions.";
export const MEDIA_REFUSED = "Audio and video files cannot be loaded by workspace text tools. Open them externally.";
export const OUTSIDE_PROJECT = "Agent workspace paths must stay inside the current project.";
export const NO_PROJECT = "No project path set";

const MEDIA_EXTENSIONS = new Set(AUDIO_VIDEO_EXTENSIONS);

/** The display form: the long-path prefixes dropped, as the back end writes paths. */
export function displayForm(path: string): string {
  if (path.startsWith("\\\\?\\UNC\\")) return "\\\\" + path.slice(8);
  if (path.startsWith("//?/UNC/")) return "//" + path.slice(8);
  if (path.startsWith("\\\\?\\") || path.startsWith("//?/")) return path.slice(4);
  return path;
}

export function hasMediaExtension(path: string): boolean {
  return MEDIA_EXTENSIONS.has(extensionOf(nameOf(path)));
}

export interface ResolvedPath {
  path: string;
  external: boolean;
  size?: number;
}

export function requireProject(host: WorkspaceToolHost): string {
  const project = host.projectPath();
  if (!project) throw new Error(NO_PROJECT);
  return project;
}

export class PathResolver {
  constructor(
    private readonly host: WorkspaceToolHost,
    private readonly doors: WorkspaceToolDoors,
  ) {}

  /** A path inside the project, as the back end's guard resolved it (links followed). */
  async workspacePath(path: string): Promise<string> {
    const requested = displayForm(path);
    const allowCredentials = this.host.credentialAccessAllowed();
    if (!allowCredentials && isCredentialPath(requested)) throw new Error(CREDENTIAL_BLOCKED);
    const resolved = displayForm(await this.doors.validateWorkspacePath(requested, allowCredentials));
    if (hasMediaExtension(resolved)) throw new Error(MEDIA_REFUSED);
    return resolved;
  }

  /**
   * The project folder with its links followed, as the guard resolves paths inside it, so a
   * resolved path is judged against the folder it lies in (the project as opened when the
   * guard cannot tell).
   */
  async projectRealPath(): Promise<string | null> {
    const project = this.host.projectPath();
    if (!project) return null;
    try {
      return displayForm(await this.doors.validateWorkspacePath(displayForm(project), true));
    } catch {
      return project;
    }
  }

  /** A workspace path, or an outside item the user approved once. */
  async readablePath(path: string, directory = false): Promise<ResolvedPath> {
    try {
      return { path: await this.workspacePath(path), external: false };
    } catch (failure) {
      const message = errorText(failure);
      if (!message.includes(OUTSIDE_PROJECT) || !path.startsWith("/")) throw failure;
      // A path inside the project that the guard calls outside is a link
      // leading out of it: the user would approve a name that is not what is read.
      const project = this.host.projectPath();
      if (project && isSameOrInside(displayForm(path), project)) throw failure;
    }
    return this.externalPath(displayForm(path), directory);
  }

  private async externalPath(path: string, directory: boolean): Promise<ResolvedPath> {
    if (isCredentialPath(path)) throw new Error("Credential files cannot be granted through external read access.");
    if (!directory && hasMediaExtension(path))
      throw new Error("Audio and video files cannot be read as text. Open them externally.");
    if (!(await this.host.requestExternalRead(path, directory)))
      throw new Error("External read was not approved. No access was granted.");
    if (directory) {
      const picked = await this.doors.pickFolder("Choose the folder you just approved", path);
      if (picked === null || toSlashes(picked) !== toSlashes(path))
        throw new Error("The selected folder did not match the requested path. No access was granted.");
    }
    const item = await this.doors.validateExternalReadPath(path, directory);
    return { path: item.path, size: item.size, external: true };
  }
}
