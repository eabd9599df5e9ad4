// Test-only: the end-to-end page entry mounts the shipped terminal region and
// hands the tests the agent's terminal operations and tools over it, so the
// real binary's shells run the agent's commands in a visible terminal.

import "../frame/themes.css";
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import * as background from "../assistant/agent/terminalTools/background";
import { bindTerminalCallbacks, createTerminalTools } from "../assistant/agent/terminalTools";
import { TerminalRegion } from "../terminal/TerminalRegion";
import { terminalSessionsForAgent, XtermWidget } from "../terminal/useTerminalSessions";

export const agentTerminalHarness = {
  /** Shows the dev terminal panel for `projectPath` in `element`. */
  mount(element: HTMLElement, projectPath: string): void {
    createRoot(element).render(
      createElement(TerminalRegion, { variant: "dev", projectPath, visible: true, onClose: () => undefined }),
    );
  },
  /** The panel's widget alone, filling `element`, with no session behind it (the terminal bench's floor). */
  openWidget(element: HTMLElement): XtermWidget {
    const widget = new XtermWidget();
    widget.terminal.open(element);
    widget.fit.fit();
    return widget;
  },
  sessions: terminalSessionsForAgent,
  bindTerminalCallbacks,
  createTerminalTools,
  background,
};
