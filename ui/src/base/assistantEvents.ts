// The window events that open the editor's assistants, asked for by the menus,
// the palette and the panels (which cannot import the editor).

declare module "./windowEvents" {
  interface WindowEvents {
    /** Opens the inline assistant's prompt box at the editor's cursor. */
    "tovrane-open-inline-assistant": void;
    /** Opens the debug assistant, with the error text (and what it names) when sent from a panel. */
    "tovrane-open-debug-assistant": DebugDraftEvent | undefined;
  }
}

export interface DebugDraftEvent {
  errorText: string;
  failingFile?: string;
  failingLine?: number;
  badSymbol?: string;
  sourceModule?: string;
}

export const OPEN_INLINE_ASSISTANT_EVENT = "tovrane-open-inline-assistant";
export const OPEN_DEBUG_ASSISTANT_EVENT = "tovrane-open-debug-assistant";
