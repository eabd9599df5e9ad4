// What the page lends the lower layers at start: the frame's actions that
// features run, the workspace's onboarding scan of an opened project and the
// editor's way into the agent chat.

import { getChat, subscribeChat } from "../assistant/chat/view/chatStore";
import { openProjectMemory } from "../assistant/memory/panel/panelModel";
import { editorStore, provideAgentChat, provideInlineModel } from "../editor";
import { provideFeatureActions } from "../frame/actions";
import { isCredentialPath } from "../assistant/agent/workspaceTools/paths";
import { openNewFileDialog, provideProjectOnboarding, startNewItem } from "../workspace";

export function connectLayers() {
  provideFeatureActions({
    newFile: () => startNewItem("file"),
    newFileFromTemplate: openNewFileDialog,
    newFolder: () => startNewItem("folder"),
    newTab: () => editorStore.newUntitled(),
    save: () => void editorStore.save(),
    saveAll: () => void editorStore.saveAll(),
    toggleAutoSave: () => editorStore.toggleAutoSave(),
    toggleWordWrap: () => editorStore.toggleWordWrap(),
    projectMemory: () => openProjectMemory(),
  });
  provideProjectOnboarding((path) =>
    import("../assistant/memory/scans").then(({ onboardProjectMemory }) => onboardProjectMemory(path)),
  );
  provideInlineModel({
    ask: (prompt, signal) =>
      import("../assistant/models/inlineClient").then((module) => module.askInline(prompt, signal)),
    isCredentialPath: (path) => isCredentialPath(path),
  });
  provideAgentChat({
    subscribe: subscribeChat,
    isReady: () => getChat() !== null,
    send: (text) => import("../assistant/chat/view/windowChat").then((module) => module.handleEditorFixRequest(text)),
  });
}
