// LAN share and rooms: the quick share's request event and the room agent's
// seam (the room panel, the Corvelle section of Preferences and the quick-share
// dialog load on first use through lazy.ts).

export { QUICK_SHARE_EVENT } from "./quickShare";
export {
  AGENT_BUSY_CODE,
  AGENT_STOPPED_CODE,
  provideRoomAgent,
  provideRoomAgentLoader,
  type RoomAgentChannel,
  type RoomAgentTask,
  type RoomWakeup,
} from "./roomAgent";
export { usageOf as roomUsageOf } from "./roomContext";
