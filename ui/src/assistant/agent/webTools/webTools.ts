// The web handlers: search_web and read_web_page.

import type { DeclaredHandlers } from "../tools/registry";
import type { ToolArguments } from "../../tools/arguments";
import { textArg } from "./arguments";
import { isRunEndedError, whileCurrent, type WebToolHost } from "./host";
import { readWebPage } from "./webPage";
import {
  readWebSearchSettings,
  runWebSearch,
  SEARCH_ENDPOINTS,
  searchFailedText,
  searchResultsText,
  type SearchEndpoints,
} from "./webSearch";

export interface WebToolOptions {
  /** Where the outside search services are asked (their public addresses by default). */
  endpoints?: Partial<SearchEndpoints>;
}

export function createWebHandlers(
  host: WebToolHost,
  options: WebToolOptions = {},
): DeclaredHandlers<{ handledBy: "web"; kind: "explore" }> {
  const endpoints = { ...SEARCH_ENDPOINTS, ...options.endpoints };

  async function searchWeb(args: ToolArguments<"search_web">): Promise<string> {
    const current = host.runCheck();
    const query = (textArg(args, "query") ?? "").trim();
    if (query === "") throw new Error("search_web needs a query.");
    host.onEvent({ type: "status", content: `> Searching the web for: "${query}"...` });
    const trace: string[] = [];
    try {
      const settings = await whileCurrent(current, readWebSearchSettings());
      const outcome = await runWebSearch(query, settings, endpoints, (work) => whileCurrent(current, work), trace);
      return searchResultsText(query, outcome, settings.maxResults);
    } catch (failure) {
      if (isRunEndedError(failure)) throw failure;
      return searchFailedText(query, trace, failure);
    }
  }

  return {
    search_web: searchWeb,
    read_web_page: (args) => readWebPage(args, host.runCheck()),
  };
}
