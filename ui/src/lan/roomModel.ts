// The nearby room panel's state: the lobby of rooms announced nearby, the
// room this device is in, its admitted members and those waiting to be
// admitted, and the message log that the service's events keep current.
// The steps live in their own modules; this composes them over one core.

import {
  lanCollabAdmitMember,
  lanCollabJoinRoom,
  lanCollabLeaveRoom,
  lanCollabMembers,
  lanCollabMessages,
  lanCollabSendMessage,
  lanCollabStart,
  lanCollabStatus,
  lanCollabStop,
  onLanCollabError,
  onLanCollabMessageReceived,
  onLanCollabPeerLost,
  onLanCollabPeerSeen,
  onLanCollabStatus,
} from "../invoke";
import { dispatchWindowEvent } from "../base/windowEvents";
import { askAgain } from "../frame/gitSettingsTrust";
import { getWindowProject } from "../frame/project";
import { postNotification } from "../frame/notifications";
import { GitService } from "../git";
import type { LanCollabMessage } from "../invoke/generated/contract";
import type { Role } from "./roomBodies";
import type { PickedFile } from "./roomAttachments";
import { encodeImage, imageLongestSide } from "./roomImages";
import { readAgentPrefs, writeAgentPrefs, writeIdentityName, writeIdentityRole } from "./roomIdentity";
import { roomAgent, loadRoomAgent } from "./roomAgent";
import { clampPercent, unfolded } from "./roomContext";
import type { TaskCard } from "./roomTasks";
import { DEVICE_NAME_KEY } from "./shareModel";
import { ownName } from "./shareText";
import { projectGitRunner, shellCheckoutDoors } from "./roomGitModel";
import { projectCheckouts } from "./roomCheckouts";
import { createRoomCore, storedChoices } from "./roomCore";
import { announceEntry, openRoom, startDiscovery } from "./roomFollow";
import { admitMember, createRoom, joinRoom, leaveRoom } from "./roomEntry";
import { attach, sendText } from "./roomSend";
import { confirmTask, declineTask, waitingCards } from "./roomTaskSteps";
import { answerLaneRequest, askResume, compactNow, saveRules } from "./roomLeadSteps";
import { replyReferenceTo } from "./roomTasks";
import { restoreMessage, rerunOwnReply, stopOwnTask, stopTeammateTask, withdrawMessage } from "./roomControls";
import type { RoomDoors, RoomRepository, RoomState } from "./roomState";

export {
  lobbyRooms,
  memberRole,
  mergeMessages,
  repositoryProblem,
  roomMembers,
  rulesInForce,
  shownMessages,
  waitingMembers,
} from "./roomState";
export type {
  RoomDoors,
  RoomNotice,
  RoomRepository,
  RoomState,
  RoomTransition,
  RulesChange,
  RunningTask,
} from "./roomState";

/** The window's project as a room shares it; null without a project or outside a Git repository. */
async function projectRepository(options: { askAgain?: boolean } = {}): Promise<RoomRepository | null> {
  const folder = getWindowProject().path;
  if (!folder) return null;
  const git = new GitService(folder);
  if (options.askAgain) askAgain(git.workingDirectory);
  const state = await git.checkIfRepository();
  if (!state.isRepo) return null;
  // A detached head reads "HEAD (abc1234)": no branch to share.
  const branchName = state.currentBranch && !state.currentBranch.startsWith("HEAD (") ? state.currentBranch : null;
  return {
    projectName:
      folder
        .replace(/[\\/]+$/, "")
        .split(/[\\/]/)
        .pop() || null,
    remoteUrl: state.remoteUrl ?? null,
    branchName,
    upstream: branchName ? await git.getUpstreamBranch() : null,
  };
}

export const shellRoomDoors = (): RoomDoors => ({
  status: lanCollabStatus,
  start: lanCollabStart,
  stop: lanCollabStop,
  join: lanCollabJoinRoom,
  leave: lanCollabLeaveRoom,
  messages: lanCollabMessages,
  members: lanCollabMembers,
  admit: lanCollabAdmitMember,
  send: lanCollabSendMessage,
  listen: {
    status: onLanCollabStatus,
    peer: onLanCollabPeerSeen,
    lost: onLanCollabPeerLost,
    message: onLanCollabMessageReceived,
    error: onLanCollabError,
  },
  deviceName: () => ownName(localStorage.getItem(DEVICE_NAME_KEY)),
  repository: projectRepository,
  agent: roomAgent,
  loadAgent: loadRoomAgent,
  projectRoot: () => getWindowProject().path ?? "",
  git: (folder) => {
    const at = folder ?? getWindowProject().path;
    return at ? projectGitRunner(at) : null;
  },
  gitChanged: (folder) => {
    const at = folder ?? getWindowProject().path;
    if (at) dispatchWindowEvent("tovrane-git-worktree-changed", { cwd: at });
  },
  checkouts: () => projectCheckouts(getWindowProject().path ?? "", shellCheckoutDoors),
  storage: localStorage,
  notify: postNotification,
  images: { encode: encodeImage, longestSide: imageLongestSide },
});

export function createRoomModel(doors: RoomDoors) {
  const core = createRoomCore(doors);
  const { get, set } = core;
  return {
    getState: get,
    subscribe: core.store.subscribe,
    open: () => openRoom(core),
    /** The panel is shown: the identity and preferences are read again (another window or page may have changed them). */
    shown: () => set(storedChoices(doors)),
    create: (roomName: string, leadRole?: Role) => createRoom(core, roomName, leadRole),
    join: (peer: Parameters<typeof joinRoom>[1]) => joinRoom(core, peer),
    send: (text?: string) => sendText(core, text),
    setDraft: (draft: string) => set({ draft }),
    /** Sets the message the one being written replies to. */
    replyTo: (message: LanCollabMessage) => set({ replyTo: replyReferenceTo(message) }),
    dropReply: () => set({ replyTo: null }),
    withdraw: (message: LanCollabMessage) => withdrawMessage(core, message),
    restore: (message: LanCollabMessage) => restoreMessage(core, message),
    stopTeammateTask: (message: LanCollabMessage) => stopTeammateTask(core, message),
    rerun: (message: LanCollabMessage, mode: "continue" | "retry") => rerunOwnReply(core, message, mode),
    leave: () => leaveRoom(core),
    admit: (deviceId: string, yes: boolean) => admitMember(core, deviceId, yes),
    setRole: (role: Role) => {
      writeIdentityRole(doors.storage, role);
      set({ role });
      // A member who changes role in a room tells the room again, once admitted.
      if (get().status?.room && !core.flags.entryPending) void announceEntry(core);
    },
    setName: (name: string) => {
      const cut = [...name].slice(0, 40).join("");
      writeIdentityName(doors.storage, cut);
      set({ name: cut });
    },
    attach: (files: readonly PickedFile[]) => attach(core, files),
    removeAttachment: (id: string) =>
      set({ attachments: get().attachments.filter((attachment) => attachment.id !== id) }),
    setLobbyTab: (lobbyTab: RoomState["lobbyTab"]) => set({ lobbyTab }),
    setTransport: (transport: RoomState["transport"]) => {
      set({ transport });
      void startDiscovery(core).catch(core.fail);
    },
    setSendAs: (sendAs: RoomState["sendAs"]) => {
      writeAgentPrefs(doors.storage, {
        ...readAgentPrefs(doors.storage),
        agentMode: sendAs === "task" ? "agent" : "human",
      });
      set({ sendAs });
    },
    setTarget: (target: Role | null) => set({ target }),
    /** The models the button under the message box offers. */
    modelChoices: () => doors.agent()?.models?.() ?? [],
    agentModel: core.agentModel,
    setModel: (model: string) => {
      writeAgentPrefs(doors.storage, { ...readAgentPrefs(doors.storage), model });
      set({ model, notice: null });
    },
    dismissRulesChange: () => set({ rulesChange: null }),
    waiting: () => waitingCards(core),
    confirm: (card: TaskCard) => confirmTask(core, card),
    decline: (card: TaskCard) => declineTask(core, card),
    stopTask: () => stopOwnTask(core),
    saveRules: (rules: Parameters<typeof saveRules>[1]) => saveRules(core, rules),
    askResume: (...args: Parameters<typeof askResume> extends [unknown, ...infer Rest] ? Rest : never) =>
      askResume(core, ...args),
    answerLaneRequest: (
      ...args: Parameters<typeof answerLaneRequest> extends [unknown, ...infer Rest] ? Rest : never
    ) => answerLaneRequest(core, ...args),
    compactNow: () => compactNow(core),
    setCompactPercent: (percent: number | undefined) => {
      const { percent: _old, ...rest } = get().context;
      const chosen = clampPercent(percent);
      core.saveContext(chosen === undefined ? rest : { ...rest, percent: chosen });
    },
    waitingToFold: () => unfolded(get().messages, get().context).length,
  };
}

export type RoomModel = ReturnType<typeof createRoomModel>;

let windowModel: RoomModel | null = null;

/**
 * The window's room, opened once and kept for the window's life: the panel
 * shows it, and while the panel is hidden it still hears the room (messages,
 * mentions, a stop for its turn) and keeps telling its presence.
 */
export function windowRoom(): RoomModel {
  if (!windowModel) {
    windowModel = createRoomModel(shellRoomDoors());
    windowModel.open();
  }
  return windowModel;
}
