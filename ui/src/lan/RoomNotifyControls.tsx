// A room's notification controls: mute this room, and whether tags of the
// member or of the member's agent raise a notice in the app.

import { Bell, BellOff } from "lucide-react";
import { useEffect, useState } from "react";
import { onWindowEvent } from "../base/windowEvents";
import { Switch } from "../components/Switch";
import {
  loadNotificationPrefs,
  saveNotificationPrefs,
  withRoomMuted,
  type RoomNotificationPrefs,
} from "./roomMentions";

function usePrefs(): [RoomNotificationPrefs, (prefs: RoomNotificationPrefs) => void] {
  const [prefs, setPrefs] = useState(loadNotificationPrefs);
  useEffect(
    () => onWindowEvent("tovrane-room-notification-prefs-changed", () => setPrefs(loadNotificationPrefs())),
    [],
  );
  return [prefs, saveNotificationPrefs];
}

/** The bell of the room's header: mutes or hears the room again. */
export function RoomMuteToggle({ roomKey }: { roomKey: string }) {
  const [prefs, save] = usePrefs();
  const muted = prefs.mutedRooms.includes(roomKey);
  return (
    <button
      type="button"
      className="room-mute"
      aria-pressed={muted}
      aria-label="Mute this room"
      title={muted ? "This room raises no notifications" : "Mute this room"}
      onClick={() => save(withRoomMuted(prefs, roomKey, !muted))}
    >
      {muted ? <BellOff size={13} aria-hidden /> : <Bell size={13} aria-hidden />}
    </button>
  );
}

/** The two in-app switches of room notifications. */
export function RoomNotifySwitches() {
  const [prefs, save] = usePrefs();
  return (
    <details className="room-rules" data-testid="room-notify">
      <summary>Notifications</summary>
      <Switch
        title="When someone tags you"
        text="A notice when a message in a room tags your name."
        checked={prefs.mentions.inApp}
        onChange={(inApp) => save({ ...prefs, mentions: { ...prefs.mentions, inApp } })}
      />
      <Switch
        title="When someone tags your agent"
        text="A notice when a message or task in a room is for your role's agent."
        checked={prefs.agentTags.inApp}
        onChange={(inApp) => save({ ...prefs, agentTags: { ...prefs.agentTags, inApp } })}
      />
    </details>
  );
}
