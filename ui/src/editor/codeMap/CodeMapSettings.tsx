// The code map's switches in Preferences, "Editor Features".

import { Switch } from "../../components/Switch";
import { updateFeatureSettings, useFeatureSettings } from "../../frame/preferencesStore";

export function CodeMapSettings() {
  const features = useFeatureSettings();
  return (
    <>
      <Switch
        title="Code map"
        text="Adds Split and Map views to script files (TypeScript, JavaScript, JSX): the file's components, hooks, functions, state and calls as a graph beside the code. Click an item to see what it connects to, double-click it to jump to the code."
        checked={features.codeMap}
        onChange={(on) => updateFeatureSettings({ codeMap: on })}
      />
      {features.codeMap && (
        <div className="indented">
          <Switch
            title="Code map problems"
            text="Lists likely bugs, risks and tips found in the file (render loops, stale values, missing dependencies and cleanups, missing keys, broken conditions) and marks them on the map."
            checked={features.codeMapProblems}
            onChange={(on) => updateFeatureSettings({ codeMapProblems: on })}
          />
          <Switch
            title="Code map AI"
            text="Adds AI explanations to the map: what an item does, how a traced flow runs, and whether a flagged problem is real and how to fix it. Uses the chat's model and sends it the code concerned."
            checked={features.codeMapAI}
            onChange={(on) => updateFeatureSettings({ codeMapAI: on })}
          />
        </div>
      )}
    </>
  );
}
