// LAN share and rooms: the Corvelle section of Preferences and the room
// agent's seam (the room panel loads on first use through lazy.ts).

export { SharePanel } from "./SharePanel";
export { QuickShareDialog } from "./QuickShareDialog";
export {
  AGENT_BUSY_CODE,
  AGENT_STOPPED_CODE,
  provideRoomAgent,
  provideRoomAgentLoader,
  type RoomAgentChannel,
  type RoomAgentTask,
} from "./roomAgent";
export { usageOf as roomUsageOf } from "./roomContext";
