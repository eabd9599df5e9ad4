// The top level of a window's page: the title bar, the workspace area and the
// status bar (or the home view while the window has no project), the palette,
// the notification layer and the preferences, all inside the fatal error
// boundary, beside the crash-recovery dialog; plus the window's one global
// key map.

import { lazy, memo, Suspense, useEffect } from "react";
import { type ActionId, openRoleAgents, runAction } from "../frame/actions";
import { onWindowEvent } from "../base/windowEvents";
import { CommandPalette } from "./CommandPalette";
import { type CrashReport } from "../frame/crashRecovery";
import { CrashRecoveryDialog } from "./CrashRecoveryDialog";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import { ExternalReadDialog } from "../assistant/agent/approvals/ExternalReadDialog";
import { WorkspaceTourHost } from "./guide/WorkspaceTour";
import { HomeView } from "./HomeView";
import { LaunchGate } from "./account/LaunchGate";
import { GitHubSignInHost, GuideHost, HelpDialogsHost, ProjectMemoryHost, QuickShareHost } from "./lazyHosts";
import { AfterFirstScreen } from "./lazyRegions";
import { LoadFailureBanner } from "./LoadFailureBanner";
import { NotificationLayer } from "./NotificationLayer";
import { PreferencesHost } from "./PreferencesHost";
import { decidesProject, getWindowProject, showsHome, useWindowProject } from "../frame/project";
import { type GlobalAction, keyOwnerOf, matchGlobalShortcut } from "../frame/shortcuts";
import { ConnectionBanner } from "./ConnectionBanner";
import { PathChooserDialog } from "./PathChooserDialog";
import { GitTrustDialog } from "./GitTrustDialog";
import { StatusBar } from "./StatusBar";
import { VibeTitlebarSync } from "./VibeTitlebarSync";
import { TitleBar } from "./TitleBar";
import { WorkspaceArea } from "./Workspace";
import { useLayout } from "../frame/layoutStore";

const SHORTCUT_ACTIONS: Record<GlobalAction, ActionId> = {
  openProject: "openProject",
  newWindow: "newWindow",
  save: "save",
  saveAll: "saveAll",
  toggleSearch: "toggleSearch",
  openPalette: "openPalette",
  toggleExplorer: "toggleExplorer",
  toggleChat: "toggleChat",
  toggleGit: "toggleGit",
  toggleRoleAgents: "toggleRoleAgents",
  toggleTerminal: "toggleTerminal",
  toggleInlineSuggestions: "toggleInlineSuggestions",
  zoomIn: "zoomIn",
  zoomOut: "zoomOut",
  resetZoom: "resetZoom",
  newTab: "newTab",
  newFile: "newFile",
  newFolder: "newFolder",
  toggleWordWrap: "toggleWordWrap",
  modeVibe: "modeVibe",
  modeDev: "modeDev",
};

export function handleGlobalKey(event: KeyboardEvent) {
  if (event.defaultPrevented) return;
  const action = matchGlobalShortcut(event, undefined, keyOwnerOf(event.target));
  if (action === null) return;
  // Without a project, Primary+N is the home view's: it starts a new project.
  if (action === "newFile" && showsHome(getWindowProject())) return;
  event.preventDefault();
  // One key, one action: the focused editor does not act on it as well.
  event.stopPropagation();
  runAction(SHORTCUT_ACTIONS[action]);
}

// Agents' file changes land here and wait for review in the editor; its
// module loads after the first screen.
const AgentOrchestration = lazy(() =>
  import("../assistant/agent/fileChanges").then(({ useAgentOrchestration }) => ({
    default: function AgentOrchestration() {
      useAgentOrchestration();
      return null;
    },
  })),
);

// The frame re-renders on each change of the layout or the window's project;
// its parts follow the stores they read themselves, so they skip those renders.
const FrameParts = {
  VibeTitlebarSync: memo(VibeTitlebarSync),
  TitleBar: memo(TitleBar),
  WorkspaceArea: memo(WorkspaceArea),
  StatusBar: memo(StatusBar),
  WorkspaceTourHost: memo(WorkspaceTourHost),
};

function Frame() {
  const { mode } = useLayout();
  const project = useWindowProject();
  const home = showsHome(project);
  useEffect(() => {
    window.addEventListener("keydown", handleGlobalKey, { capture: true });
    const stopRoleAgents = onWindowEvent("tovrane-open-role-agents", openRoleAgents);
    return () => {
      window.removeEventListener("keydown", handleGlobalKey, { capture: true });
      stopRoleAgents();
    };
  }, []);
  if (decidesProject(project)) return null;
  if (home) {
    return (
      <div className="app-shell home">
        <HomeView />
      </div>
    );
  }
  return (
    <div className={`app-shell mode-${mode}`}>
      <FrameParts.VibeTitlebarSync />
      <FrameParts.TitleBar />
      <FrameParts.WorkspaceArea />
      {mode === "dev" && <FrameParts.StatusBar />}
      <FrameParts.WorkspaceTourHost />
    </div>
  );
}

export function AppShell({ crashReport }: { crashReport: CrashReport | null }) {
  return (
    <>
      <ErrorBoundary label="Tovrane" fatal>
        <LaunchGate>
          <Frame />
          <AfterFirstScreen>
            <Suspense fallback={null}>
              <AgentOrchestration />
            </Suspense>
          </AfterFirstScreen>
        </LaunchGate>
        <CommandPalette />
        <NotificationLayer />
        <PathChooserDialog />
        <GitTrustDialog />
        <PreferencesHost />
        <GuideHost />
        <HelpDialogsHost />
        <GitHubSignInHost />
        <ExternalReadDialog />
        <ProjectMemoryHost />
        <QuickShareHost />
      </ErrorBoundary>
      <LoadFailureBanner />
      {/* A report that arrives after the first render opens the dialog then. */}
      <CrashRecoveryDialog key={crashReport === null ? "none" : "report"} report={crashReport} />
      <ConnectionBanner />
    </>
  );
}
