// LAN share and rooms: the Corvelle section of Preferences and the room panel.

export { SharePanel } from "./SharePanel";
export { RoomPanel } from "./RoomPanel";
export { provideRoomAgent, type RoomAgentChannel, type RoomAgentTask } from "./roomAgent";
export { usageOf as roomUsageOf } from "./roomContext";
