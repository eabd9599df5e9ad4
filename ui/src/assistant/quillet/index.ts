// Inline suggestions and next-edit predictions: attached to every code editor
// the page opens (the page's start wiring switches them on the
// "toggleInlineSuggestions" event, before this module has loaded).

import { provideEditorService } from "../../editor";
import { attachQuillet } from "./attach";

export { CopilotSection } from "./CopilotSection";
export { QuilletStatusItem } from "./QuilletStatusItem";

export function startQuillet(): () => void {
  const stopService = provideEditorService((editor, monaco, shownAs) => {
    const quillet = attachQuillet(editor, monaco, shownAs);
    return () => quillet.dispose();
  });
  return stopService;
}
