// Inline suggestions and next-edit predictions: attached to every code editor
// the page opens, switched by the "toggleInlineSuggestions" event.

import { provideEditorService } from "../../editor";
import { onWindowEvent } from "../../base/windowEvents";
import { attachQuillet } from "./attach";
import { toggleInlineSuggestions } from "./settings";

export { CopilotSection } from "./CopilotSection";
export { QuilletStatusItem } from "./QuilletStatusItem";

export function startQuillet(): () => void {
  const stopService = provideEditorService((editor, monaco, shownAs) => {
    const quillet = attachQuillet(editor, monaco, shownAs);
    return () => quillet.dispose();
  });
  const stopToggle = onWindowEvent("toggleInlineSuggestions", () => void toggleInlineSuggestions());
  return () => {
    stopService();
    stopToggle();
  };
}
