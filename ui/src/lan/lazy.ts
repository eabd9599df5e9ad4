// The room panel, the Corvelle section of Preferences and the quick-share
// dialog, loaded on first use.

export { RoomKeeper, RoomPanel } from "./RoomPanel";
export { SharePanel } from "./SharePanel";
export { QuickShareDialog } from "./QuickShareDialog";
