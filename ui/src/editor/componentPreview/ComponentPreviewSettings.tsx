// The component preview's switch in Preferences, "Editor Features".

import { Switch } from "../../components/Switch";
import { updateFeatureSettings, useFeatureSettings } from "../../frame/preferencesStore";

export function ComponentPreviewSettings() {
  const features = useFeatureSettings();
  return (
    <Switch
      title="Component preview"
      text="Adds a Preview view to React component files: the component drawn on its own beside the code, with props to edit, its callbacks and requests logged, and mock answers. It runs the project's own Vite and React on this computer."
      checked={features.componentPreview}
      onChange={(on) => updateFeatureSettings({ componentPreview: on })}
    />
  );
}
