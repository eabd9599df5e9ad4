// The room panel, loaded on first use.

export { RoomPanel } from "./RoomPanel";
