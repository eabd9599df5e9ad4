// What the page lends the lower layers at start: the frame's actions that
// features run, the workspace's onboarding scan of an opened project, the
// window's change ledger and project index, and the editor's way into the
// agent chat.

import { getChat, subscribeChat } from "../assistant/chat/view/chatStore";
import { consentToPeerTask } from "../assistant/chat/collaborator";
import { provideChangeLedger, windowFileChanges } from "../assistant/agent/fileChanges";
import { RollbackLedger } from "../assistant/ledger/rollbackLedger";
import type { ProjectIndexer } from "../assistant/semantic/projectIndexer";
import { provideSemanticSearch } from "../assistant/semantic/windowIndex";
import { provideRoomAgent, roomUsageOf } from "../lan";
import { compactionThreshold, profileFor } from "../assistant/context/contextBudget";
import { getActiveModel, getResolvedAIConfig, modelReadiness } from "../assistant/models/catalog";
import { openProjectMemory } from "../assistant/memory/panel/panelModel";
import { editorStore, provideAgentChat, provideInlineModel, undoInEditor } from "../editor";
import { closeWindowAfterAsking, focusedBeforeMenu, provideFeatureActions } from "../frame/actions";
import { onCloseRequested } from "../invoke";
import { provideLiveSecrets } from "../frame/redact";
import { getSessionToken } from "../assistant/models/cloudService";
import { isCredentialPath } from "../base/credentialPaths";
import { startQuillet } from "../assistant/quillet";
import {
  askChat,
  askInline,
  assistantModelChoices,
  chooseAssistantModel,
  chosenAssistantModel,
  hasChatModel,
  relatedForInline,
} from "../assistant/quillet/inlineClient";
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
  startQuillet();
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
    projectMemory: () => openProjectMemory(),
    confirmLeave: () => editorStore.confirmLeave(),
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
  provideProjectOnboarding((path) =>
    import("../assistant/memory/scans").then(({ onboardProjectMemory }) => onboardProjectMemory(path)),
  );
  // The window's one change ledger and one project index (made on first use), lent to whoever needs them.
  provideChangeLedger(new RollbackLedger());
  let made: Promise<ProjectIndexer> | null = null;
  const indexer = () =>
    (made ??= import("../assistant/semantic/projectIndexer").then(({ ProjectIndexer }) => new ProjectIndexer()));
  provideProjectTextIndex({
    build: (path, files) => indexer().then((index) => index.buildIndex(path, files)),
    reindex: (path, kind) => void indexer().then((index) => index.scheduleReindex(path, kind)),
  });
  provideSemanticSearch({
    searchSemantic: (query, limit) => indexer().then((index) => index.searchSemantic(query, limit)),
  });
  provideInlineModel({
    ask: askInline,
    askChat,
    related: relatedForInline,
    isCredentialPath: (path) => isCredentialPath(path),
    hasModel: () => Promise.resolve(hasChatModel()),
    modelChoices: assistantModelChoices,
    chosenModel: chosenAssistantModel,
    chooseModel: chooseAssistantModel,
  });
  provideRoomAgent({
    subscribe: subscribeChat,
    isReady: () => getChat() !== null,
    // The room's agent runs on the chat's active model; the stand-in that answers samples is no model.
    model: () => {
      const active = getActiveModel();
      if (!active && !hasChatModel()) return null;
      return {
        label: active?.label || active?.model || "The chosen model",
        ready: hasChatModel() && modelReadiness(active) === "ready",
      };
    },
    run: (task, onStep) => {
      const chat = getChat();
      if (!chat) return Promise.reject(new Error("The AI chat is still starting. Try again in a moment."));
      // The panel calls this only from the task card the local user confirmed.
      consentToPeerTask(task.taskId);
      return chat.runCollaborationTask(
        {
          taskId: task.taskId,
          text: task.text,
          writePathGuard: (tool, path) => task.writePathGuard(tool, path),
          // A teammate's images reach the model as image input, and nothing else.
          parts: (task.images ?? []).map((image) => ({ type: "image" as const, ...image })),
          roomHistory: task.history.map((turn) => ({ role: turn.role, content: turn.text })),
          compactionPercent: task.compactionPercent,
          resolveAttachment: task.resolveAttachment,
        },
        (progress) =>
          onStep({
            type: progress.type,
            content: progress.content,
            tool: progress.tool,
            usage: roomUsageOf(progress.contextUsage) ?? undefined,
          }),
      );
    },
    stop: () => getChat()?.stopCollaborationTask(),
    steer: (text) => getChat()?.steerCollaborationTask(text) ?? false,
    takeUnreadSteering: () => getChat()?.takeCollaborationSteerNotes() ?? [],
    keepChanges: async (paths) => {
      for (const path of paths) await windowFileChanges.handleAcceptDiff(path);
    },
    // The room's agent runs on the active model; this is the threshold it takes without a room choice.
    defaultCompactionPercent: () => {
      const config = getResolvedAIConfig(getActiveModel());
      return compactionThreshold(profileFor(config), String(config.provider)).percent;
    },
  });
  provideAgentChat({
    subscribe: subscribeChat,
    isReady: () => getChat() !== null,
    send: (text) => import("../assistant/chat/view/windowChat").then((module) => module.handleEditorFixRequest(text)),
  });
}
