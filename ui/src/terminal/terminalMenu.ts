// What the terminal's context menu and selection toolbar offer for the
// selection and the link under the pointer, and the texts they hand over.

export type TerminalMenuItem = "openLink" | "copyLink" | "copy" | "addToChat" | "sendToAgent" | "paste";
export type SelectionToolbarItem = "addToChat" | "sendToAgent" | "dda";

export const TERMINAL_MENU_LABELS: Record<TerminalMenuItem, string> = {
  openLink: "Open in browser",
  copyLink: "Copy link",
  copy: "Copy",
  addToChat: "Add to chat",
  sendToAgent: "Send to agent",
  paste: "Paste",
};

export const SELECTION_TOOLBAR_LABELS: Record<SelectionToolbarItem, string> = {
  addToChat: "Add to chat",
  sendToAgent: "Send to agent",
  dda: "DDA",
};

export interface TerminalMenuContext {
  /** The terminal's selected text ("" for none). */
  selection: string;
  /** A web address under the pointer, or null. */
  link: string | null;
  canAddToChat: boolean;
  canSendToAgent: boolean;
  canSendToDDA?: boolean;
  canPaste: boolean;
}

/** The context menu's entries, in order, that apply here. */
export function terminalMenuItems(context: TerminalMenuContext): TerminalMenuItem[] {
  const items: TerminalMenuItem[] = [];
  if (context.link) items.push("openLink", "copyLink");
  if (context.selection !== "") {
    items.push("copy");
    if (context.canAddToChat) items.push("addToChat");
    if (context.canSendToAgent) items.push("sendToAgent");
  }
  if (context.canPaste) items.push("paste");
  return items;
}

/** The selection toolbar's buttons; none without a selection. */
export function selectionToolbarItems(context: TerminalMenuContext): SelectionToolbarItem[] {
  if (context.selection.trim() === "") return [];
  const items: SelectionToolbarItem[] = [];
  if (context.canAddToChat) items.push("addToChat");
  if (context.canSendToAgent) items.push("sendToAgent");
  if (context.canSendToDDA) items.push("dda");
  return items;
}

export const TERMINAL_OUTPUT_INTRO = "Here is output from my terminal. Take a look and help me with it.";

/** The agent prompt for a selection: the intro, then the text in a fenced block marked text. */
export function terminalOutputPrompt(selection: string): string {
  // A fence longer than any backtick run inside keeps the block closed where it should be.
  const longest = Math.max(0, ...Array.from(selection.matchAll(/`+/g), (match) => match[0].length));
  const fence = "`".repeat(Math.max(3, longest + 1));
  return `${TERMINAL_OUTPUT_INTRO}\n\n${fence}text\n${selection.replace(/\n+$/, "")}\n${fence}`;
}
