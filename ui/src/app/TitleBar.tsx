// The dev workspace's title bar: mode switch, menus, a drag filler, the
// panel toolbar and the window buttons. In the vibe workspace it stays as a
// transparent overlay that lets pointer events through, without the
// switch, menus and toolbar.

import * as Menubar from "@radix-ui/react-menubar";
import { Bell, Bot, FolderTree, GitBranch, Search, Settings, SquareTerminal, Users } from "lucide-react";
import { useEffect, useState } from "react";
import { startWindowDrag, toggleMaximizeWindow } from "../invoke";
import { type ActionId, isActionEnabled, isInMenu, runAction } from "../frame/actions";
import { setMode, useLayout, type WorkspaceLayout } from "../frame/layoutStore";
import { UNREAD_COUNT_EVENT } from "../frame/notifications";
import { useWindowProject } from "../frame/project";
import { displayKeys } from "../frame/shortcuts";
import { WindowControls } from "./WindowControls";
import { UpdateTitleButton } from "./updates/UpdateSurfaces";
import { useZoom } from "../frame/zoom";
import { useEditor } from "../editor";
import { onWindowEvent } from "../base/windowEvents";

type MenuEntry = { label: string; action: ActionId; keys?: string } | "line";

function menus(
  layout: WorkspaceLayout,
  zoom: number,
  editor: { autoSave: boolean; wordWrap: boolean },
): [string, MenuEntry[]][] {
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

function useUnreadCount(): number {
  const [count, setCount] = useState(0);
  useEffect(() => {
    return onWindowEvent(UNREAD_COUNT_EVENT, (detail) => setCount(Number(detail) || 0));
  }, []);
  return count;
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
  return (
    <header className="title-bar" data-testid="title-bar">
      <ModeSwitch />
      <Menubar.Root className="menubar" aria-label="Main menu">
        {menus(layout, zoom, { autoSave, wordWrap }).map(([title, entries]) => (
          <Menubar.Menu key={title}>
            <Menubar.Trigger className="menu-title">{title}</Menubar.Trigger>
            <Menubar.Portal>
              <Menubar.Content
                className="menu-list"
                align="start"
                sideOffset={2}
                // An action that put the focus somewhere (the Edit menu's
                // clipboard commands) keeps it there.
                onCloseAutoFocus={(event) => {
                  const focused = document.activeElement;
                  if (focused && focused !== document.body && !isInMenu(focused)) event.preventDefault();
                }}
              >
                {entries.map((entry, index) =>
                  entry === "line" ? (
                    <Menubar.Separator key={`line-${index}`} className="menu-line" />
                  ) : (
                    <Menubar.Item
                      key={entry.label}
                      className="menu-item"
                      disabled={!isActionEnabled(entry.action)}
                      aria-keyshortcuts={entry.keys ? keysText(entry.keys) : undefined}
                      onSelect={() => runAction(entry.action)}
                    >
                      <span>{entry.label}</span>
                      {entry.keys && (
                        <span className="menu-keys" aria-hidden="true">
                          {keysText(entry.keys)}
                        </span>
                      )}
                    </Menubar.Item>
                  ),
                )}
              </Menubar.Content>
            </Menubar.Portal>
          </Menubar.Menu>
        ))}
      </Menubar.Root>
      <div className="title-drag" {...dragHandlers} />
      <div className="toolbar" role="toolbar" aria-label="Panels">
        <ToolButton
          label="Toggle Explorer"
          keys="⌘B"
          action="toggleExplorer"
          tour="ws-explorer"
          active={layout.explorerVisible && !layout.searchVisible}
        >
          <FolderTree size={16} aria-hidden />
        </ToolButton>
        <ToolButton
          label="Toggle Search"
          keys="⌘⇧F"
          action="toggleSearch"
          tour="ws-search"
          active={layout.searchVisible}
        >
          <Search size={16} aria-hidden />
        </ToolButton>
        <ToolButton
          label="Toggle Git"
          keys="⌘⇧G"
          action="toggleGit"
          tour="ws-git"
          active={layout.rightContent === "git"}
        >
          <GitBranch size={16} aria-hidden />
        </ToolButton>
        <ToolButton
          label="Toggle AI Chat"
          keys="⌘⇧A"
          action="toggleChat"
          tour="ws-chat-toggle"
          active={layout.rightContent === "chat"}
        >
          <Bot size={16} aria-hidden />
        </ToolButton>
        <ToolButton
          label="Role Agents"
          keys="⌘⇧E"
          action="toggleRoleAgents"
          tour="ws-role-agents"
          active={layout.rightContent === "roleAgents"}
        >
          <Users size={16} aria-hidden />
        </ToolButton>
        <ToolButton
          label="Toggle Terminal"
          keys="⌘`"
          action="toggleTerminal"
          tour="ws-terminal"
          active={layout.terminalVisible}
        >
          <SquareTerminal size={16} aria-hidden />
        </ToolButton>
        <span className="toolbar-divider" aria-hidden />
        <UpdateTitleButton />
        <ToolButton label="Notifications" action="openNotifications" active={false}>
          <Bell size={16} aria-hidden />
          {unread > 0 && <span className="unread-dot" data-testid="unread-dot" />}
        </ToolButton>
        <ToolButton label="AI Settings" action="aiSettings" tour="ws-settings" active={false}>
          <Settings size={16} aria-hidden />
        </ToolButton>
      </div>
      <span className="toolbar-divider" aria-hidden />
      <WindowControls compact />
    </header>
  );
}
