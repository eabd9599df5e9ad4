// The status bar's "DDA" button: opens the debug assistant for the open file.

import { OPEN_DEBUG_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { dispatchWindowEvent } from "../../base/windowEvents";

export function DebugAssistantStatusItem() {
  return (
    <button
      type="button"
      className="status-quillet status-dda"
      title="Deterministic Debug Assistant"
      aria-label="Deterministic Debug Assistant"
      onClick={() => dispatchWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, { errorText: "" })}
    >
      DDA
    </button>
  );
}
