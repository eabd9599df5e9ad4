// What the page lends the lower layers at start: the frame's actions that
// features run, the workspace's onboarding scan of an opened project and the
// editor's way into the agent chat.

import { getChat, subscribeChat } from "../assistant/chat/view/chatStore";
import { openProjectMemory } from "../assistant/memory/panel/panelModel";
import { editorStore, provideAgentChat } from "../editor";
import { provideFeatureActions } from "../frame/actions";
import { startQuillet } from "../assistant/quillet";
import { openNewFileDialog, provideProjectOnboarding, startNewItem } from "../workspace";

export function connectLayers() {
  startQuillet();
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
  provideAgentChat({
    subscribe: subscribeChat,
    isReady: () => getChat() !== null,
    send: (text) => import("../assistant/chat/view/windowChat").then((module) => module.handleEditorFixRequest(text)),
  });
}
