// Types of nativeStandIns.mjs (test support).

import type { WorkspaceToolDoors } from "./host";

export function nativeStandIns(
  root: string,
): Pick<
  WorkspaceToolDoors,
  | "validateWorkspacePath"
  | "filterWorkspacePaths"
  | "validateExternalReadPath"
  | "listExternalFolder"
  | "listFolder"
  | "readText"
> & { realRoot: string };

export function makeLink(target: string, file: string): void;
