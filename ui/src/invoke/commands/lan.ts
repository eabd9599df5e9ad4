// LAN share and collaboration: the services, transfers, rooms and messages,
// and the nine events they broadcast.
// One wrapper per command: its JSON arguments in the command's order, one invoke.

import { invoke } from "../core";
import { payloadListener } from "../events";
import type {
  LanCollabMessage,
  LanCollabPeer,
  LanCollabStatus,
  LanShareFileValidation,
  LanSharePeer,
  LanShareStatus,
  LanShareTransfer,
} from "./types";

export const lanShareStart = (deviceName?: string | null) =>
  invoke<LanShareStatus>("lan_share_start", { deviceName });

export const lanShareStop = () => invoke<LanShareStatus>("lan_share_stop");

export const lanShareStatus = () => invoke<LanShareStatus>("lan_share_status");

export const lanShareInbox = () => invoke<LanShareTransfer[]>("lan_share_inbox");

export const lanShareValidateFiles = (filePaths: string[]) =>
  invoke<LanShareFileValidation>("lan_share_validate_files", { filePaths });

export const lanShareSend = (
  peer: LanSharePeer,
  title?: string | null,
  message?: string | null,
  codeLanguage?: string | null,
  filePaths?: string[] | null,
) => invoke<null>("lan_share_send", { peer, title, message, codeLanguage, filePaths });

export const lanCollabStart = (
  deviceName?: string | null,
  roomName?: string | null,
  projectName?: string | null,
  remoteUrl?: string | null,
  branchName?: string | null,
  leadRole?: string | null,
) =>
  invoke<LanCollabStatus>("lan_collab_start", {
    deviceName,
    roomName,
    projectName,
    remoteUrl,
    branchName,
    leadRole,
  });

export const lanCollabStop = () => invoke<LanCollabStatus>("lan_collab_stop");

export const lanCollabStatus = () => invoke<LanCollabStatus>("lan_collab_status");

export const lanCollabMessages = () => invoke<LanCollabMessage[]>("lan_collab_messages");

export const lanCollabLeaveRoom = () => invoke<LanCollabStatus>("lan_collab_leave_room");

export const lanCollabJoinRoom = (peer: LanCollabPeer, deviceName?: string | null) =>
  invoke<LanCollabStatus>("lan_collab_join_room", { peer, deviceName });

export const lanCollabSendMessage = (senderRole: string, kind: string, body: string) =>
  invoke<LanCollabMessage>("lan_collab_send_message", { senderRole, kind, body });

// Events, all broadcast to every window.

export const onLanShareStatus = payloadListener<LanShareStatus>("lan-share-status");
export const onLanSharePeerSeen = payloadListener<LanSharePeer>("lan-share-peer-seen");
export const onLanShareTransferReceived = payloadListener<LanShareTransfer>(
  "lan-share-transfer-received",
);
export const onLanShareError = payloadListener<string>("lan-share-error");

export const onLanCollabStatus = payloadListener<LanCollabStatus>("lan-collab-status");
export const onLanCollabPeerSeen = payloadListener<LanCollabPeer>("lan-collab-peer-seen");
/** The lost peer's deviceId. */
export const onLanCollabPeerLost = payloadListener<string>("lan-collab-peer-lost");
export const onLanCollabMessageReceived = payloadListener<LanCollabMessage>(
  "lan-collab-message-received",
);
export const onLanCollabError = payloadListener<string>("lan-collab-error");
