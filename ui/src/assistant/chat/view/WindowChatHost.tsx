// Holds the window's chat controller for as long as the workspace is shown,
// in either layout, so that switching modes or closing the chat panel keeps
// the conversation and its running turn; publishes it to the chat views.

import { useEffect, useLayoutEffect } from "react";
import { useProject } from "../../../workspace";
import { useVibeAgent } from "../controller";
import { publishChat } from "./chatStore";
import { listenForOpenAgentSession } from "./windowChat";

export function WindowChatHost() {
  const { projectPath } = useProject();
  const api = useVibeAgent({ projectPath });
  useLayoutEffect(() => publishChat(api), [api]);
  useEffect(() => () => publishChat(null), []);
  useEffect(listenForOpenAgentSession, []);
  return null;
}
