// LAN share and collaboration: the services, transfers, rooms and messages,
// and the nine events they broadcast to every window.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import type { LanCollabPeer, LanSharePeer } from "../generated/contract";
import { command, eventListener } from "./command";

export const lanShareStart = (deviceName?: string | null) => command("lan_share_start", { deviceName });

export const lanShareStop = () => command("lan_share_stop");

export const lanShareStatus = () => command("lan_share_status");

export const lanShareInbox = (offset?: number | null, limit?: number | null) =>
  command("lan_share_inbox", { offset, limit });

export const lanShareValidateFiles = (filePaths: string[]) => command("lan_share_validate_files", { filePaths });

export const lanShareSend = (
  peer: LanSharePeer,
  title?: string | null,
  message?: string | null,
  codeLanguage?: string | null,
  filePaths?: string[] | null,
) => command("lan_share_send", { peer, title, message, codeLanguage, filePaths });

export const lanCollabStart = (
  deviceName?: string | null,
  roomName?: string | null,
  projectName?: string | null,
  remoteUrl?: string | null,
  branchName?: string | null,
  leadRole?: string | null,
) => command("lan_collab_start", { deviceName, roomName, projectName, remoteUrl, branchName, leadRole });

export const lanCollabStop = () => command("lan_collab_stop");

export const lanCollabStatus = () => command("lan_collab_status");

export const lanCollabMessages = () => command("lan_collab_messages");

/** Admits a device to the current room (or takes it out); answers the admitted device ids. */
export const lanCollabAdmitMember = (deviceId: string, admit: boolean) =>
  command("lan_collab_admit_member", { deviceId, admit });

export const lanCollabMembers = () => command("lan_collab_members");

export const lanCollabLeaveRoom = () => command("lan_collab_leave_room");

export const lanCollabJoinRoom = (peer: LanCollabPeer, deviceName?: string | null) =>
  command("lan_collab_join_room", { peer, deviceName });

export const lanCollabSendMessage = (senderRole: string, kind: string, body: string) =>
  command("lan_collab_send_message", { senderRole, kind, body });

// Events.

export const onLanShareStatus = eventListener("lan-share-status");
export const onLanSharePeerSeen = eventListener("lan-share-peer-seen");
export const onLanShareTransferReceived = eventListener("lan-share-transfer-received");
export const onLanShareError = eventListener("lan-share-error");

export const onLanCollabStatus = eventListener("lan-collab-status");
export const onLanCollabPeerSeen = eventListener("lan-collab-peer-seen");
/** The lost peer's deviceId. */
export const onLanCollabPeerLost = eventListener("lan-collab-peer-lost");
export const onLanCollabMessageReceived = eventListener("lan-collab-message-received");
export const onLanCollabError = eventListener("lan-collab-error");
