// The workspace area under the title bar: the dev arrangement (sidebar,
// editor column with the bottom panel, right panel) or the vibe frame, drawn
// in a box scaled by the zoom. Regions whose features are not built yet are
// labelled empty regions.

import { Gamepad2, PanelLeft, Users } from "lucide-react";
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import {
  ChatHostRegion,
  DevChatRegion,
  terminalChatActions,
  VibeChatListRegion,
  VibeChatRegion,
} from "../assistant/chat/view/lazy";
import { EmptyRegion } from "../components/EmptyRegion";
import { getUnsavedPaths, openDebugAssistant, openFileAt, useEditorBoundaryKey, useProblems } from "../editor";
import { useChat } from "../assistant/chat/view/chatStore";
import { useProject } from "../workspace";
import { ErrorBoundary } from "../frame/ErrorBoundary";
import {
  EditorRegion,
  ExplorerRegion,
  GamesRegion,
  GitRegion,
  NewFileDialogRegion,
  RoomKeeperRegion,
  RoomRegion,
  SearchRegion,
  TerminalRegion,
  WhenSettled,
} from "./lazyRegions";
import {
  dragBottom,
  dragLeft,
  dragRight,
  drawnSizes,
  fitToWindow,
  rightPanelFits,
  vibeWidths,
} from "../frame/layoutMath";
import {
  beginDrag,
  chatInView,
  endDrag,
  getLayout,
  RESIZE_END_EVENT,
  setMode,
  setSizes,
  toggleRight,
  toggleTerminal,
  toggleVibeSidebar,
  useLayout,
  type RightContent,
} from "../frame/layoutStore";
import { Splitter } from "./Splitter";
import { ModeSwitch, dragHandlers } from "./TitleBar";
import { WindowControls } from "./WindowControls";
import { ProfileMenu } from "./account/ProfileMenu";
import { useZoom } from "../frame/zoom";
import { getWindowFullscreen, subscribeWindowFullscreen } from "../frame/vibeTitlebar";
import { dispatchWindowEvent, onWindowEvent } from "../base/windowEvents";

const RIGHT_LABELS: Record<RightContent, string> = {
  chat: "AI chat",
  git: "Git",
  roleAgents: "Role agents",
  games: "Games",
};

/** The page size in unzoomed pixels, updated at most once per display frame. */
function usePageSize(zoom: number): { width: number; height: number } {
  const read = () => ({ width: window.innerWidth / zoom, height: window.innerHeight / zoom });
  const [size, setSize] = useState(read);
  useEffect(() => {
    let frame: number | null = null;
    const onResize = () => {
      frame ??= requestAnimationFrame(() => {
        frame = null;
        setSize({ width: window.innerWidth / zoom, height: window.innerHeight / zoom });
      });
    };
    onResize();
    window.addEventListener("resize", onResize);
    return () => {
      window.removeEventListener("resize", onResize);
      if (frame !== null) cancelAnimationFrame(frame);
    };
  }, [zoom]);
  return size;
}

/** Opens a search hit at its line and column (the end position is the editor's selection to come). */
const openSearchHit = (path: string, line: number, column: number, endLine?: number, endColumn?: number) =>
  openFileAt(
    path,
    line,
    column,
    endLine !== undefined && endColumn !== undefined ? { line: endLine, column: endColumn } : undefined,
  );

function DevWorkspace({ zoom }: { zoom: number }) {
  const layout = useLayout();
  const project = useProject();
  const editorKey = useEditorBoundaryKey();
  const chatKey = useChat()?.currentSessionId ?? null;
  const problems = useProblems();
  const page = usePageSize(zoom);
  const rightShown = layout.rightContent !== null;
  // A right panel too wide for the window is hidden, and then takes no room from the sidebar.
  const rightFits = rightPanelFits(page.width, layout.explorerVisible, layout.searchVisible);
  const drawn = drawnSizes({
    pageWidth: page.width,
    explorerShown: layout.explorerVisible,
    rightShown,
    searchShown: layout.searchVisible,
    sidebarWidth: layout.sidebarWidth,
    rightWidth: layout.rightWidth,
  });
  // Fit the stored sizes to the window whenever it, the zoom, a panel's
  // visibility or a width changes (the resize itself is coalesced per frame).
  useEffect(() => {
    if (layout.drag !== null) return;
    const fitted = fitToWindow({
      pageWidth: page.width,
      explorerShown: layout.explorerVisible,
      rightShown: rightShown && rightFits,
      sidebarWidth: layout.sidebarWidth,
      rightWidth: layout.rightWidth,
    });
    if (fitted.sidebarWidth !== layout.sidebarWidth || fitted.rightWidth !== layout.rightWidth) setSizes(fitted);
  }, [page.width, layout.explorerVisible, rightShown, rightFits, layout.sidebarWidth, layout.rightWidth, layout.drag]);
  const start = useRef({ sidebar: 0, right: 0, bottom: 0 });
  const context = () => {
    const current = getLayout();
    const pageWidth = window.innerWidth / zoom;
    return {
      pageWidth,
      pageHeight: window.innerHeight / zoom,
      searchShown: current.searchVisible,
      explorerShown: current.explorerVisible,
      rightShown:
        current.rightContent !== null && rightPanelFits(pageWidth, current.explorerVisible, current.searchVisible),
      sidebarWidth: current.sidebarWidth,
      rightWidth: current.rightWidth,
    };
  };
  const startDrag = (side: "left" | "right" | "bottom") => () => {
    const current = getLayout();
    start.current = { sidebar: current.sidebarWidth, right: current.rightWidth, bottom: current.bottomHeight };
    beginDrag(side);
  };
  const animate = (side: string) => (layout.drag === side ? "" : " animated");
  const rightVisible = rightShown && !drawn.rightHidden;
  // The bottom panel loads on its first showing and then stays alive while hidden.
  const [terminalUsed, setTerminalUsed] = useState(layout.terminalVisible);
  if (layout.terminalVisible && !terminalUsed) setTerminalUsed(true);
  // The games panel too: a running game keeps its state and hears the pause.
  const gamesShown = rightVisible && layout.rightContent === "games";
  const [gamesUsed, setGamesUsed] = useState(gamesShown);
  if (gamesShown && !gamesUsed) setGamesUsed(true);
  const agentBusy = useChat()?.isProcessing ?? false;

  return (
    <div className="dev-workspace" data-testid="dev-workspace">
      <NewFileDialogRegion />
      {layout.explorerVisible && (
        <>
          <aside className={`sidebar${animate("left")}`} style={{ width: drawn.sidebar }} data-testid="sidebar">
            {layout.searchVisible ? (
              <SearchRegion
                visible
                files={project.files}
                onOpenLocation={openSearchHit}
                getUnsavedPaths={getUnsavedPaths}
              />
            ) : (
              <ExplorerRegion />
            )}
          </aside>
          <Splitter
            label="Drag to resize file explorer"
            orientation="vertical"
            value={layout.sidebarWidth}
            onStart={startDrag("left")}
            onMove={(dx) => setSizes({ sidebarWidth: dragLeft(start.current.sidebar + dx / zoom, context()) })}
            onStep={(delta) => setSizes({ sidebarWidth: dragLeft(getLayout().sidebarWidth + delta, context()) })}
            onEnd={endDrag}
          />
        </>
      )}
      <div className="centre-column">
        <ErrorBoundary label="Editor" resetKey={editorKey}>
          <EditorRegion />
        </ErrorBoundary>
        <div
          className={`bottom-panel${animate("bottom")}`}
          hidden={!layout.terminalVisible}
          style={{ height: layout.terminalVisible ? dragBottom(layout.bottomHeight, context()) : 0 }}
        >
          <Splitter
            label="Drag to resize bottom panel"
            orientation="horizontal"
            value={layout.bottomHeight}
            onStart={startDrag("bottom")}
            onMove={(_dx, dy) => setSizes({ bottomHeight: dragBottom(start.current.bottom - dy / zoom, context()) })}
            onStep={(delta) => setSizes({ bottomHeight: dragBottom(getLayout().bottomHeight + delta, context()) })}
            onEnd={endDrag}
          />
          {terminalUsed && (
            <ErrorBoundary label="Terminal">
              <TerminalRegion
                variant="dev"
                projectPath={project.projectPath}
                diagnostics={problems.byFile}
                languageServerStatuses={problems.statuses}
                onOpenProblem={(file, line, column) => void openFileAt(file, line, column)}
                visible={layout.terminalVisible}
                onClose={toggleTerminal}
                {...terminalChatActions}
                onSendToDDA={openDebugAssistant}
              />
            </ErrorBoundary>
          )}
        </div>
      </div>
      {rightVisible && (
        <Splitter
          label="Drag to resize side panel"
          orientation="vertical"
          value={layout.rightWidth}
          onStart={startDrag("right")}
          onMove={(dx) => setSizes({ rightWidth: dragRight(start.current.right - dx / zoom, context()) })}
          onStep={(delta) => setSizes({ rightWidth: dragRight(getLayout().rightWidth - delta, context()) })}
          onEnd={endDrag}
        />
      )}
      {(rightVisible || gamesUsed) && (
        <aside
          className={`right-panel${animate("right")}`}
          style={{ width: drawn.right }}
          hidden={!rightVisible}
          data-testid="right-panel"
        >
          {rightVisible && !gamesShown && (
            <ErrorBoundary
              label={RIGHT_LABELS[layout.rightContent!]}
              resetKey={layout.rightContent === "chat" ? `chat:${chatKey}` : layout.rightContent}
            >
              {layout.rightContent === "git" ? (
                <GitRegion projectPath={project.projectPath} visible />
              ) : layout.rightContent === "chat" ? (
                <DevChatRegion />
              ) : layout.rightContent === "roleAgents" ? (
                <RoomRegion />
              ) : (
                <EmptyRegion label={RIGHT_LABELS[layout.rightContent!]} />
              )}
            </ErrorBoundary>
          )}
          {gamesUsed && (
            <div className="right-panel-keep" hidden={!gamesShown}>
              <ErrorBoundary label="Games">
                <GamesRegion visible={gamesShown} agentBusy={agentBusy} onClose={() => toggleRight("games")} />
              </ErrorBoundary>
            </div>
          )}
        </aside>
      )}
    </div>
  );
}

const VIBE_LIST_KEY = "tovrane:vibe-sidebar-width";
const VIBE_TERMINAL_KEY = "tovrane:vibe-terminal-width";

function storedPixels(key: string, fallback: number): number {
  try {
    const value = Number.parseInt(localStorage.getItem(key) ?? "", 10);
    return Number.isFinite(value) ? value : fallback;
  } catch {
    return fallback;
  }
}

function storePixels(key: string, value: number) {
  try {
    localStorage.setItem(key, String(Math.round(value)));
  } catch {
    // Storage refused: the width lasts until the page reloads.
  }
}

function VibeWorkspace() {
  const layout = useLayout();
  const project = useProject();
  const chatKey = useChat()?.currentSessionId ?? null;
  const frame = useRef<HTMLDivElement>(null);
  const [frameWidth, setFrameWidth] = useState<number | null>(null);
  const [terminalOpen, setTerminalOpen] = useState(false);
  const [listWidth, setListWidth] = useState(() => storedPixels(VIBE_LIST_KEY, 282));
  const [terminalWidth, setTerminalWidth] = useState(() => storedPixels(VIBE_TERMINAL_KEY, 560));
  const zoom = useZoom();
  const fullscreen = useSyncExternalStore(subscribeWindowFullscreen, getWindowFullscreen);
  const dragStart = useRef(0);
  // The games keep their place beside the chat once opened, so a running game keeps its state while hidden.
  const gamesShown = layout.rightContent === "games";
  const [gamesUsed, setGamesUsed] = useState(gamesShown);
  if (gamesShown && !gamesUsed) setGamesUsed(true);
  const roomShown = layout.rightContent === "roleAgents";
  const agentBusy = useChat()?.isProcessing ?? false;

  useEffect(() => {
    const element = frame.current;
    if (!element) return undefined;
    const observer = new ResizeObserver(() => setFrameWidth(element.clientWidth));
    observer.observe(element);
    const stopToggle = onWindowEvent("tovrane-toggle-vibe-terminal", () => setTerminalOpen((open) => !open));
    const stopShow = onWindowEvent("tovrane-show-vibe-terminal", () => setTerminalOpen(true));
    return () => {
      observer.disconnect();
      stopToggle();
      stopShow();
    };
  }, []);

  const widths = vibeWidths(frameWidth, listWidth, terminalWidth, layout.vibeSidebarVisible, terminalOpen);
  const listShown = layout.vibeSidebarVisible && !widths.chatListHidden;
  const held = (list: number, terminal: number) =>
    vibeWidths(frameWidth, list, terminal, layout.vibeSidebarVisible, terminalOpen);
  const endVibeDrag = () => {
    storePixels(VIBE_LIST_KEY, widths.chatList);
    storePixels(VIBE_TERMINAL_KEY, widths.terminal);
    dispatchWindowEvent(RESIZE_END_EVENT);
  };
  return (
    <ErrorBoundary
      label="Vibe view"
      resetKey={project.projectPath}
      onRecover={() => setMode("dev")}
      recoveryLabel="Switch to Dev view"
    >
      <div
        className="vibe-workspace"
        ref={frame}
        data-testid="vibe-workspace"
        data-fullscreen={fullscreen ? "true" : undefined}
      >
        <header className="vibe-header" {...dragHandlers}>
          <div className="vibe-header-side" {...dragHandlers}>
            <button
              type="button"
              className="tool-button"
              aria-label="Toggle chat list"
              aria-pressed={layout.vibeSidebarVisible}
              onClick={toggleVibeSidebar}
            >
              <PanelLeft size={16} aria-hidden />
            </button>
            <span className="vibe-title">Vibe view</span>
          </div>
          <ModeSwitch />
          <div className="vibe-header-side end" {...dragHandlers}>
            <button
              type="button"
              className={`tool-button${roomShown ? " active" : ""}`}
              aria-label="Role Agents"
              title="Role Agents (Ctrl+Shift+E)"
              aria-pressed={roomShown}
              onClick={() => toggleRight("roleAgents")}
            >
              <Users size={16} aria-hidden />
            </button>
            <button
              type="button"
              className={`tool-button${gamesShown ? " active" : ""}`}
              aria-label="Games"
              title="Games"
              aria-pressed={gamesShown}
              onClick={() => toggleRight("games")}
            >
              <Gamepad2 size={16} aria-hidden />
            </button>
            <ProfileMenu />
            <WindowControls compact />
          </div>
        </header>
        <div className="vibe-body">
          {listShown && (
            <>
              <aside className="vibe-chat-list" style={{ width: widths.chatList }}>
                <VibeChatListRegion />
              </aside>
              <Splitter
                label="Drag to resize chat list"
                orientation="vertical"
                value={widths.chatList}
                onStart={() => (dragStart.current = widths.chatList)}
                onMove={(dx) => setListWidth(held(dragStart.current + dx / zoom, terminalWidth).chatList)}
                onStep={(delta) => setListWidth(held(widths.chatList + delta, terminalWidth).chatList)}
                onEnd={endVibeDrag}
              />
            </>
          )}
          <main className="vibe-chat">
            <ErrorBoundary label="Chat" resetKey={chatKey}>
              <VibeChatRegion />
            </ErrorBoundary>
          </main>
          {terminalOpen && (
            <>
              <Splitter
                label="Drag to resize terminal"
                orientation="vertical"
                value={widths.terminal}
                onStart={() => (dragStart.current = widths.terminal)}
                onMove={(dx) => setTerminalWidth(held(listWidth, dragStart.current - dx / zoom).terminal)}
                onStep={(delta) => setTerminalWidth(held(listWidth, widths.terminal - delta).terminal)}
                onEnd={endVibeDrag}
              />
              <aside className="vibe-terminal" style={{ width: widths.terminal }}>
                <ErrorBoundary label="Vibe terminal">
                  <TerminalRegion
                    boundaryLabel="Vibe terminal"
                    variant="vibe"
                    projectPath={project.projectPath}
                    visible
                    onClose={() => setTerminalOpen(false)}
                    {...terminalChatActions}
                    onSendToDDA={openDebugAssistant}
                  />
                </ErrorBoundary>
              </aside>
            </>
          )}
          {roomShown && (
            <aside className="vibe-room" data-testid="vibe-room">
              <ErrorBoundary label={RIGHT_LABELS.roleAgents}>
                <RoomRegion />
              </ErrorBoundary>
            </aside>
          )}
          {gamesUsed && (
            <aside className="vibe-games" hidden={!gamesShown}>
              <ErrorBoundary label="Games">
                <GamesRegion visible={gamesShown} agentBusy={agentBusy} onClose={() => toggleRight("games")} />
              </ErrorBoundary>
            </aside>
          )}
        </div>
      </div>
    </ErrorBoundary>
  );
}

/** The scaled box: fills the area at any zoom; the title bar is not scaled. */
export function WorkspaceArea() {
  const layout = useLayout();
  const { mode, transition } = layout;
  // The chat's controller is heavy to start: it waits until the window has
  // settled unless a view that uses it is on screen.
  const chatShown = chatInView(layout);
  const zoom = useZoom();
  const style =
    zoom === 1
      ? undefined
      : { transform: `scale(${zoom})`, transformOrigin: "0 0", width: `${100 / zoom}%`, height: `${100 / zoom}%` };
  return (
    <div className={`workspace-area${transition ? ` ${transition}` : ""}`}>
      <div className="workspace-scaled" style={style} data-zoom={zoom}>
        {mode === "vibe" ? <VibeWorkspace /> : <DevWorkspace zoom={zoom} />}
        <WhenSettled now={chatShown}>
          <ChatHostRegion />
        </WhenSettled>
        {/* The room stays open while its panel is hidden, in either mode. */}
        <WhenSettled now={layout.rightContent === "roleAgents"}>
          <RoomKeeperRegion />
        </WhenSettled>
      </div>
    </div>
  );
}
