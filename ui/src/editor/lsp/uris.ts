// File URIs of paths for the language servers, and back.

import { fileUrlOf } from "../../base/paths";

export const fileUriOf = (path: string) => fileUrlOf(path.replace(/\\/g, "/"));

/** The path of a file URI; a drive letter loses the "/" in front, a host becomes "//host". */
export function pathOfUri(uri: string): string {
  const url = new URL(uri);
  let path = decodeURIComponent(url.pathname);
  if (/^\/[A-Za-z]:/.test(path)) path = path.slice(1);
  return url.host ? `//${url.host}${path}` : path;
}
