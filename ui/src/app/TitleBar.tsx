// The dev workspace's title bar: mode switch, menus, a drag filler, the
// panel toolbar and the window buttons. In the vibe workspace it stays as a
// transparent overlay that lets pointer events through, without the
// switch, menus and toolbar.

import { Bell, Bot, FolderTree, GitBranch, Search, Settings, SquareTerminal, Users } from "lucide-react";
import { memo, useSyncExternalStore } from "react";
import { startWindowDrag, toggleMaximizeWindow } from "../invoke";
import { type ActionId, isActionEnabled, runAction } from "../frame/actions";
import { setMode, useLayout, type WorkspaceLayout } from "../frame/layoutStore";
import { notificationCenter, UNREAD_COUNT_EVENT } from "../frame/notifications";
import { useWindowProject } from "../frame/project";
import { displayKeys } from "../frame/shortcuts";
import { MenuBar, type MenuBarMenu } from "./MenuBar";
import { WindowControls } from "./WindowControls";
import { UpdateTitleButton } from "./updates/UpdateSurfaces";
import { useZoom } from "../frame/zoom";
import { useEditor } from "../editor";
import { onWindowEvent } from "../base/windowEvents";

type MenuEntry = { label: string; action: ActionId; keys?: string } | "line";
type Menus = [string, MenuEntry[]][];

function menus(layout: WorkspaceLayout, zoom: number, editor: { autoSave: boolean; wordWrap: boolean }): Menus {
  return [
    [
      "File",
      [
        { label: "New Window", action: "newWindow", keys: "⌘⌥N" },
        { label: "Open Project in New Window", action: "openProjectInNewWindow" },
        "line",
        { label: "New File", action: "newFile", keys: "⌘N" },
        { label: "New File from Template...", action: "newFileFromTemplate" },
        { label: "New Folder", action: "newFolder", keys: "⌘⇧N" },
        "line",
        { label: "Open Project...", action: "openProject", keys: "⌘O" },
        "line",
        { label: "Save", action: "save", keys: "⌘S" },
        { label: "Save All", action: "saveAll", keys: "⌘⇧S" },
        { label: editor.autoSave ? "✓ Auto Save" : "Auto Save", action: "toggleAutoSave" },
        "line",
        { label: "Close Project", action: "closeProject" },
        "line",
        { label: "Exit", action: "exit" },
      ],
    ],
    [
      "Edit",
      [
        { label: "Undo", action: "undo", keys: "⌘Z" },
        { label: "Redo", action: "redo", keys: "⌘⇧Z" },
        "line",
        { label: "Cut", action: "cut", keys: "⌘X" },
        { label: "Copy", action: "copy", keys: "⌘C" },
        { label: "Paste", action: "paste", keys: "⌘V" },
      ],
    ],
    [
      "View",
      [
        { label: "Command Palette...", action: "openPalette", keys: "⌘⇧P" },
        "line",
        { label: "Explorer", action: "toggleExplorer", keys: "⌘B" },
        { label: "Search", action: "toggleSearch", keys: "⌘⇧F" },
        { label: "Git", action: "toggleGit", keys: "⌘⇧G" },
        { label: "Role Agents", action: "toggleRoleAgents", keys: "⌘⇧E" },
        { label: "Games", action: "toggleGames" },
        { label: "Output", action: "toggleTerminal", keys: "⌘`" },
        { label: "Notifications", action: "openNotifications" },
        "line",
        { label: `Zoom In (${Math.round(zoom * 100)}%)`, action: "zoomIn", keys: "⌘=" },
        { label: "Zoom Out", action: "zoomOut", keys: "⌘-" },
        { label: "Reset Zoom", action: "resetZoom", keys: "⌘0" },
        "line",
        { label: editor.wordWrap ? "Word Wrap: On" : "Word Wrap: Off", action: "toggleWordWrap", keys: "⌥Z" },
      ],
    ],
    [
      "Tools",
      [
        { label: "Deterministic Debug Assistant...", action: "debugAssistant" },
        {
          label: layout.rightContent === "roleAgents" ? "Hide Role Agents" : "Role Agents...",
          action: "toggleRoleAgents",
        },
        "line",
        { label: "AI Settings...", action: "aiSettings" },
        { label: "Inline Code Assistant", action: "inlineAssistant", keys: "⌘K" },
        { label: "Toggle Inline Suggestions", action: "toggleInlineSuggestions", keys: "⌘I" },
      ],
    ],
    [
      "Help",
      [
        { label: "Welcome", action: "welcome" },
        { label: "Documentation", action: "documentation" },
        { label: "Workspace Tour", action: "workspaceTour" },
        { label: "Tovrane Guide", action: "guide" },
        "line",
        { label: "Send Feedback…", action: "feedback" },
        { label: "About Tovrane", action: "about" },
      ],
    ],
  ];
}

const keysText = (glyphs: string) => displayKeys(glyphs);

// The centre announces each change of its unread count; the bar reads the
// count itself, so notices that came while it was not drawn (the home view)
// count from the moment it appears.
const onUnreadChange = (changed: () => void) => onWindowEvent(UNREAD_COUNT_EVENT, changed);
const readUnread = () => notificationCenter.unreadCount();

function useUnreadCount(): number {
  return useSyncExternalStore(onUnreadChange, readUnread);
}

/** The drag marker: a press on the marked element itself moves the window; a double click maximizes. */
export const dragHandlers = {
  "data-tovrane-drag-region": "",
  onMouseDown: (event: React.MouseEvent) => {
    if (event.button !== 0 || event.target !== event.currentTarget) return;
    if (event.detail >= 2) void toggleMaximizeWindow().catch(() => undefined);
    else void startWindowDrag().catch(() => undefined);
  },
};

export function ModeSwitch() {
  const { mode } = useLayout();
  return (
    <div className="mode-switch" role="group" aria-label="Workspace mode" data-tour="ws-mode-switch">
      {(["vibe", "dev"] as const).map((value) => (
        <button
          key={value}
          type="button"
          aria-pressed={mode === value}
          className={mode === value ? "active" : ""}
          onClick={() => setMode(value)}
        >
          {value === "vibe" ? "Vibe" : "Dev"}
        </button>
      ))}
    </div>
  );
}

function ToolButton(props: {
  label: string;
  keys?: string;
  active: boolean;
  action: ActionId;
  /** The workspace tour's name for this button. */
  tour?: string;
  children: React.ReactNode;
}) {
  const name = props.keys ? `${props.label} (${keysText(props.keys)})` : props.label;
  const enabled = isActionEnabled(props.action);
  return (
    <button
      type="button"
      className={`tool-button${props.active ? " active" : ""}`}
      aria-label={name}
      title={enabled ? name : `${name}: not available yet`}
      aria-pressed={props.active}
      data-tour={props.tour}
      disabled={!enabled}
      onClick={() => runAction(props.action)}
    >
      {props.children}
    </button>
  );
}

/** Whether each entry's action is enabled, one character each: the menus draw again when it changes. */
const enabledMask = (shown: Menus) =>
  shown
    .flatMap(([, entries]) => entries.map((entry) => (entry !== "line" && isActionEnabled(entry.action) ? "1" : "0")))
    .join("");

/**
 * The menu bar, drawn again only when what it shows changes (the title bar
 * draws on every layout, project and editor change).
 */
const MainMenu = memo(
  function MainMenu(props: { menus: Menus; enabled: string }) {
    const shown: MenuBarMenu[] = props.menus.map(([title, entries]) => ({
      title,
      entries: entries.map((entry) =>
        entry === "line"
          ? entry
          : {
              label: entry.label,
              keys: entry.keys ? keysText(entry.keys) : undefined,
              disabled: !isActionEnabled(entry.action),
              onSelect: () => runAction(entry.action),
            },
      ),
    }));
    return <MenuBar label="Main menu" menus={shown} />;
  },
  // The entries are a few dozen short records: their text is a cheap comparison.
  (before, after) => before.enabled === after.enabled && JSON.stringify(before.menus) === JSON.stringify(after.menus),
);

/**
 * The toolbar's icons, made once: the title bar draws again on every layout,
 * project and editor change, and the same elements let React skip them.
 */
const ICONS = {
  folderTree: <FolderTree size={16} aria-hidden />,
  search: <Search size={16} aria-hidden />,
  gitBranch: <GitBranch size={16} aria-hidden />,
  bot: <Bot size={16} aria-hidden />,
  users: <Users size={16} aria-hidden />,
  squareTerminal: <SquareTerminal size={16} aria-hidden />,
  bell: <Bell size={16} aria-hidden />,
  settings: <Settings size={16} aria-hidden />,
};

export function TitleBar() {
  const layout = useLayout();
  const zoom = useZoom();
  const { autoSave, wordWrap } = useEditor();
  const unread = useUnreadCount();
  // The project actions are enabled by the window's project.
  useWindowProject();
  if (layout.mode === "vibe") {
    return <header className="title-bar overlay" aria-hidden="true" />;
  }
  const shown = menus(layout, zoom, { autoSave, wordWrap });
  return (
    <header className="title-bar" data-testid="title-bar">
      <ModeSwitch />
      <MainMenu menus={shown} enabled={enabledMask(shown)} />
      <div className="title-drag" {...dragHandlers} />
      <div className="toolbar" role="toolbar" aria-label="Panels">
        <ToolButton
          label="Toggle Explorer"
          keys="⌘B"
          action="toggleExplorer"
          tour="ws-explorer"
          active={layout.explorerVisible && !layout.searchVisible}
        >
          {ICONS.folderTree}
        </ToolButton>
        <ToolButton
          label="Toggle Search"
          keys="⌘⇧F"
          action="toggleSearch"
          tour="ws-search"
          active={layout.searchVisible}
        >
          {ICONS.search}
        </ToolButton>
        <ToolButton
          label="Toggle Git"
          keys="⌘⇧G"
          action="toggleGit"
          tour="ws-git"
          active={layout.rightContent === "git"}
        >
          {ICONS.gitBranch}
        </ToolButton>
        <ToolButton
          label="Toggle AI Chat"
          keys="⌘⇧A"
          action="toggleChat"
          tour="ws-chat-toggle"
          active={layout.rightContent === "chat"}
        >
          {ICONS.bot}
        </ToolButton>
        <ToolButton
          label="Role Agents"
          keys="⌘⇧E"
          action="toggleRoleAgents"
          tour="ws-role-agents"
          active={layout.rightContent === "roleAgents"}
        >
          {ICONS.users}
        </ToolButton>
        <ToolButton
          label="Toggle Terminal"
          keys="⌘`"
          action="toggleTerminal"
          tour="ws-terminal"
          active={layout.terminalVisible}
        >
          {ICONS.squareTerminal}
        </ToolButton>
        <span className="toolbar-divider" aria-hidden />
        <UpdateTitleButton />
        <ToolButton label="Notifications" action="openNotifications" active={false}>
          {ICONS.bell}
          {unread > 0 && <span className="unread-dot" data-testid="unread-dot" />}
        </ToolButton>
        <ToolButton label="AI Settings" action="aiSettings" tour="ws-settings" active={false}>
          {ICONS.settings}
        </ToolButton>
      </div>
      <span className="toolbar-divider" aria-hidden />
      <WindowControls compact />
    </header>
  );
}
