// The terminal panel bound to the window's terminal sessions, as the
// workspace layout places it (bottom panel in dev, side column in vibe).

import { ErrorBoundary } from "../frame/ErrorBoundary";
import { TerminalPanel, type TerminalPanelProps } from "./TerminalPanel";
import { useTerminalSessions } from "./useTerminalSessions";

type RegionProps = Omit<
  TerminalPanelProps,
  | "terminals"
  | "activeTerminalId"
  | "onSetActiveTerminal"
  | "onCreateTerminal"
  | "onCloseTerminal"
  | "onTerminalInput"
  | "projectPath"
> & { projectPath?: string | null; boundaryLabel?: string };

/** A failed view of one terminal recovers when another terminal becomes the active one. */
export function TerminalRegion({ projectPath = null, boundaryLabel = "Terminal", ...props }: RegionProps) {
  const sessions = useTerminalSessions(projectPath);
  return (
    <ErrorBoundary label={boundaryLabel} resetKey={sessions.activeTerminalId}>
      <TerminalPanel
        {...props}
        projectPath={projectPath}
        terminals={sessions.terminals}
        activeTerminalId={sessions.activeTerminalId}
        onSetActiveTerminal={sessions.setActiveTerminalId}
        onCreateTerminal={sessions.createTerminal}
        onCloseTerminal={sessions.closeTerminal}
        onTerminalInput={sessions.handleTerminalInput}
      />
    </ErrorBoundary>
  );
}
