// What the page lends the lower layers at start: the frame's actions that
// features run, the workspace's onboarding scan of an opened project, the
// window's project index and the editor's way into the agent chat; the
// assistant's part loads after the first screen (assistantWiring.ts).

import { getChat, subscribeChat } from "../assistant/chat/view/chatStore";
import type { ProjectIndexer } from "../assistant/semantic/projectIndexer";
import { provideSemanticSearch } from "../assistant/semantic/windowIndex";
import { editorStore, provideAgentChat, provideEditorService, undoInEditor } from "../editor";
import { focusedBeforeMenu } from "../base/focusTrail";
import { closeWindowAfterAsking, leaveQuestion, provideFeatureActions } from "../frame/actions";
import { answerExitQuestions } from "../frame/exitAcrossWindows";
import { guardFileDrops } from "../frame/fileDropGuard";
import { isBrowserTab, onCloseRequested } from "../invoke";
import { provideRoomAgentLoader } from "../lan";
import { onWindowEvent } from "../base/windowEvents";
import { toggleInlineSuggestions } from "../assistant/quillet/settings";
import { afterFirstScreen } from "./lazyRegions";
import { provideLiveSecrets } from "../frame/redact";
import { getSessionToken } from "../assistant/models/cloudService";
import { refreshCloudModels } from "./account/session";
import {
  openNewFileDialog,
  provideProjectOnboarding,
  provideProjectTextIndex,
  startNewItem,
  undoInExplorer,
} from "../workspace";

/** Edit's undo and redo act where the focus was: the explorer's file operations, else the editor. */
function undoWhereFocused(kind: "undo" | "redo") {
  const focused = focusedBeforeMenu() ?? (document.activeElement as HTMLElement | null);
  if (focused?.closest('[data-testid="explorer"]')) undoInExplorer(kind);
  else void undoInEditor(kind, focused).catch((failure: unknown) => console.error(`Failed to ${kind}:`, failure));
}

export function connectLayers() {
  // In a browser tab a file dropped where no panel takes it would replace the page with the file.
  if (isBrowserTab()) guardFileDrops();
  // The cloud session token never reaches a report or a log line, whatever its shape.
  provideLiveSecrets(() => [getSessionToken()]);
  provideFeatureActions({
    newFile: () => startNewItem("file"),
    newFileFromTemplate: openNewFileDialog,
    newFolder: () => startNewItem("folder"),
    newTab: () => editorStore.newUntitled(),
    save: () => void editorStore.save(),
    saveAll: () => void editorStore.saveAll(),
    toggleAutoSave: () => editorStore.toggleAutoSave(),
    toggleWordWrap: () => editorStore.toggleWordWrap(),
    confirmLeave: () => editorStore.confirmLeave(),
    holdsUnsavedEdits: () => editorStore.getState().tabs.some((tab) => tab.dirty),
    holdsUnconfirmedEdits: () => editorStore.holdsUnconfirmedEdits(),
    undo: () => undoWhereFocused("undo"),
    redo: () => undoWhereFocused("redo"),
  });
  // A reload or a closed browser tab cannot wait for the page's own question: the browser asks.
  window.addEventListener("beforeunload", (event) => {
    if (!editorStore.holdsUnconfirmedEdits()) return;
    event.preventDefault();
    // Engines that still read the old form want a text here.
    event.returnValue = "There are unsaved changes.";
  });
  // The window manager's close asks the page's own question, which leaves the
  // page running (the engine's unload question blocks it, and the engine
  // closes the page anyway when its answer comes late).
  void onCloseRequested(() => void closeWindowAfterAsking().catch(() => undefined)).catch(() => undefined);
  // Exit in another window asks this one's question before anything ends.
  void answerExitQuestions(leaveQuestion).catch(() => undefined);
  provideProjectOnboarding((path) =>
    import("../assistant/memory/scans").then(({ onboardProjectMemory }) => onboardProjectMemory(path)),
  );
  // The window's one project index (made on first use), lent to whoever needs it.
  let made: Promise<ProjectIndexer> | null = null;
  const indexer = () =>
    (made ??= Promise.all([import("../assistant/semantic/projectIndexer"), import("./indexModel")]).then(
      ([{ ProjectIndexer }, { followActiveModel }]) => {
        const index = new ProjectIndexer();
        followActiveModel(index);
        return index;
      },
    ));
  provideProjectTextIndex({
    build: (path, files) => indexer().then((index) => index.buildIndex(path, files)),
    reindex: (path, kind) => void indexer().then((index) => index.scheduleReindex(path, kind)),
  });
  provideSemanticSearch({
    searchSemantic: (query, limit) => indexer().then((index) => index.searchSemantic(query, limit)),
  });
  // The model clients behind the inline assistant and the room's agent stay out of the first screen's script.
  let assistant: Promise<void> | null = null;
  const connectOnce = () =>
    (assistant ??= import("./assistantWiring").then(({ connectAssistant }) => connectAssistant()));
  afterFirstScreen(() => void connectOnce());
  // An editor opened before that wants its suggestions from its first keys: it starts the load at once
  // (the suggestions' own service then takes this slot over).
  provideEditorService(() => void connectOnce());
  // So does a room used before then: its model checks wait for the agent.
  provideRoomAgentLoader(connectOnce);
  // An expired cloud session took its token with it: the refresh empties the cloud list, so the
  // pickers stop offering its models.
  onWindowEvent("tovrane-auth-expired", () => refreshCloudModels());
  // The suggestions' switch is a setting: it works before their service has loaded.
  onWindowEvent("toggleInlineSuggestions", () => void toggleInlineSuggestions());
  provideAgentChat({
    subscribe: subscribeChat,
    isReady: () => getChat() !== null,
    send: (text) => import("../assistant/chat/view/windowChat").then((module) => module.handleEditorFixRequest(text)),
  });
}
