// The code map of an editor tab: follows the tab's text and moves the editor
// to the line of what the user picks.

import { useEffect, useState, type ReactNode } from "react";
import { useFeatureSettings } from "../../frame/preferencesStore";
import { editorStore } from "../editorStore";
import { samePath } from "../../base/paths";
import { getWindowProject } from "../../frame/project";
import { pathExists, readEditorTextFile } from "../../invoke";
import { askChatModel } from "./codeMapAI";
import { createCodeMapModel } from "./codeMapModel";
import { CodeMapPane } from "./CodeMapPane";
import { codeMapClient } from "./workers";

export function CodeMapView({ path, viewControls }: { path: string; viewControls?: ReactNode }) {
  const features = useFeatureSettings();
  const [model] = useState(() =>
    createCodeMapModel({
      map: (file, source) => codeMapClient.map(file, source),
      readFile: (file) => readEditorTextFile(file),
      fileExists: (file) => pathExists(file),
      projectPath: () => getWindowProject().path,
      reveal: (file, line) => editorStore.openFileAt(file, line, 1),
      ask: askChatModel,
    }),
  );
  useEffect(() => {
    const show = () => {
      const text = editorStore.getText(path);
      if (text !== null) model.show(path, text);
    };
    show();
    return editorStore.subscribeText((changed) => samePath(changed, path) && show());
  }, [model, path]);
  useEffect(() => () => model.dispose(), [model]);
  return (
    <CodeMapPane
      model={model}
      problems={features.codeMapProblems}
      ai={features.codeMapAI}
      viewControls={viewControls}
      openFile={(file) => editorStore.openFileAt(file)}
    />
  );
}
