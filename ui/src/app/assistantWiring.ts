// The assistant's part of the page's start: the window's one change ledger,
// inline suggestions on every code editor, the inline assistant's model and
// the room's agent. Loaded once the first screen is in (afterFirstScreen), not
// in its script: each is first used by an agent's turn, an editor, a model
// call or a room task, and the inline assistant says "not ready" until then.

import { getChat, subscribeChat } from "../assistant/chat/view/chatStore";
import { consentToPeerTask } from "../assistant/chat/collaborator";
import { provideChangeLedger, windowFileChanges } from "../assistant/agent/fileChanges";
import { RollbackLedger } from "../assistant/ledger/rollbackLedger";
import { provideRoomAgent, roomUsageOf, type RoomWakeup } from "../lan";
import { compactionThreshold, profileFor } from "../assistant/context/contextBudget";
import { getActiveModel, getResolvedAIConfig, modelReadiness } from "../assistant/models/catalog";
import { provideInlineModel } from "../editor";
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
import { modelChoices, modelOfChoice, resolveSuggestionModel } from "../assistant/quillet/suggestionModel";

function chatModel() {
  const active = getActiveModel();
  if (!active && !hasChatModel()) return null;
  return {
    id: active ? `${active.category}:${active.id}` : "",
    label: active?.label || active?.model || "The chosen model",
    ready: hasChatModel() && modelReadiness(active) === "ready",
  };
}

/** A model chosen for the room, by its choice; one no longer set up here is not ready. */
function roomModel(chosen: string) {
  const choice = modelChoices().find((entry) => entry.value === chosen);
  const resolved = choice ? resolveSuggestionModel(choice.reference) : null;
  return {
    id: chosen,
    label: resolved?.label || choice?.label || chosen.replace(/^[^:]*:/, ""),
    ready: resolved?.ready ?? false,
  };
}

/**
 * The room's wake function, held here and given to each chat controller as it appears: a
 * project change brings a new controller, which must wake the room's agent too.
 */
function roomWakeups() {
  let wake: RoomWakeup | null = null;
  let givenTo: ((wake: RoomWakeup | null) => void) | null = null;
  function give() {
    const set = getChat()?.setCollaborationBackgroundWakeup ?? null;
    if (set === null || set === givenTo) return;
    givenTo = set;
    set(wake);
  }
  subscribeChat(give);
  return (next: RoomWakeup | null) => {
    wake = next;
    givenTo = null;
    give();
  };
}

export function connectAssistant() {
  const setRoomWakeup = roomWakeups();
  provideChangeLedger(new RollbackLedger());
  startQuillet();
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
    // The room's agent runs on the model chosen for it, else on the chat's active model; the stand-in
    // that answers samples is no model.
    model: (chosen) => (chosen ? roomModel(chosen) : chatModel()),
    models: () => modelChoices().map(({ value, label }) => ({ id: value, label })),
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
          ...(task.model ? { model: modelOfChoice(task.model) } : {}),
          // The room's own wake-up: the task's kept memory, then the notice as it is.
          ...(task.wakeNotice ? { wakeNotice: task.wakeNotice, resumeFromTaskId: task.taskId } : {}),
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
    setWakeup: setRoomWakeup,
    keepChanges: async (paths) => {
      for (const path of paths) await windowFileChanges.handleAcceptDiff(path);
    },
    // The room's agent runs on the active model; this is the threshold it takes without a room choice.
    defaultCompactionPercent: () => {
      const config = getResolvedAIConfig(getActiveModel());
      return compactionThreshold(profileFor(config), String(config.provider)).percent;
    },
  });
}
