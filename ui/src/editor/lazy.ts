// The editor area, its status item and its Preferences sections, loaded after
// the title bar.

export { EditorArea } from "./EditorArea";
export { DebugAssistantStatusItem } from "./debugAssistant/DebugAssistantStatusItem";
export { EditorSettingsSection } from "./EditorSettingsSection";
export { LanguageServersSection } from "./LanguageServersSection";
/** The code map's switches for Preferences. */
export { CodeMapSettings } from "./codeMap/CodeMapSettings";
/** The component preview's switch for Preferences. */
export { ComponentPreviewSettings } from "./componentPreview/ComponentPreviewSettings";
