// The agent's web, project memory, plan and draft tools.

import type { GroupHandlers } from "../tools/registry";
import { createDocumentTools } from "./documentTools";
import type { WebToolHost } from "./host";
import { createWebHandlers, type WebToolOptions } from "./webTools";

export { isRunEndedError, NO_PROJECT_PATH, RunEndedError } from "./host";
export type { WebToolHost } from "./host";
export type { WebToolOptions } from "./webTools";
export { WEB_SEARCH_CONFIG_KEY } from "./webSearch";

/** search_web, read_web_page, the two memory tools and the eight plan and draft tools. */
export function createWebTools(host: WebToolHost, options: WebToolOptions = {}): GroupHandlers<"web"> {
  return { ...createDocumentTools(host), ...createWebHandlers(host, options) };
}
