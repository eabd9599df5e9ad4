// The terminal panel bound to the window's terminal sessions, as the
// workspace layout places it (bottom panel in dev, side column in vibe).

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
> & { projectPath?: string | null };

export function TerminalRegion({ projectPath = null, ...props }: RegionProps) {
  const sessions = useTerminalSessions(projectPath);
  return (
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
  );
}
