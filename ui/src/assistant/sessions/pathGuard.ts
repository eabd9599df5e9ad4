// Every path the store writes or removes is built from ids; this check is the
// last word before the file service is called: the path must lie inside one
// of the allowed folders, with no "." or ".." segment to step out of it.

import { isInside } from "../../base/paths";

export function checkWritablePath(path: string, ...folders: string[]): string {
  const segments = path.replace(/\\/g, "/").split("/");
  const stepsOut = segments.some((segment) => segment === "." || segment === "..");
  if (stepsOut || !folders.some((folder) => folder !== "" && isInside(path, folder)))
    throw new Error(`Refused to write outside the project data folder: ${path}`);
  return path;
}
