// What a key press in the composer does.

export type ComposerKeyAction = "send" | "steer" | "queue" | null;

export interface ComposerKey {
  key: string;
  shiftKey: boolean;
  ctrlKey: boolean;
  metaKey: boolean;
  /** An input-method composition is in progress. */
  isComposing: boolean;
}

/**
 * Enter sends while the agent is idle and steers while it works; Ctrl/Cmd+Enter
 * queues while it works. Shift+Enter and Enter inside a composition stay in
 * the text (null: the key is the text area's own).
 */
export function composerKeyAction(key: ComposerKey, busy: boolean): ComposerKeyAction {
  if (key.key !== "Enter" || key.shiftKey || key.isComposing) return null;
  if (!busy) return "send";
  return key.ctrlKey || key.metaKey ? "queue" : "steer";
}
