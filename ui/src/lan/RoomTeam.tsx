// The members' rows of "Team and branches": each member's checkout against
// the room branch as its device last told it, and what needs attention.

import { AlertTriangle } from "lucide-react";
import { useEffect, useMemo, useState } from "react";
import { attentionSummary } from "./roomGit";
import { roleLabel } from "./roomBodies";
import { memberRole, roomMembers, type RoomState } from "./roomModel";
import { teamRows, type TeamRow } from "./roomPresence";
import { peerText } from "./shareText";

/** The team of the open room as "Team and branches" lists it. */
export function teamOf(state: RoomState, nowMs: number): { rows: TeamRow[]; attention: number } {
  const own = state.status?.deviceId ?? "";
  const members = [
    { deviceId: own, name: state.status?.deviceName ?? "", role: state.role },
    ...roomMembers(state).map((peer) => ({
      deviceId: peer.deviceId,
      name: peer.deviceName,
      role: memberRole(state, peer.deviceId),
    })),
  ];
  return teamRows(members, state.presences, own, nowMs);
}

// Rows turn stale while nothing else changes: the clock ticks them on.
function useClock(everyMs: number): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), everyMs);
    return () => clearInterval(timer);
  }, [everyMs]);
  return now;
}

export function RoomTeamRows({ state }: { state: RoomState }) {
  const now = useClock(30_000);
  const team = useMemo(() => teamOf(state, now), [state, now]);
  return (
    <>
      {team.attention > 0 && (
        <p className="room-team-attention" role="status">
          <AlertTriangle size={12} aria-hidden /> {attentionSummary(team.attention)}
        </p>
      )}
      <ul className="room-team" aria-label="Team">
        {team.rows.map((row) => (
          <li
            key={row.deviceId}
            className={`room-team-row${row.standing.attention ? " attention" : ""}${row.standing.stale ? " stale" : ""}`}
            data-testid="room-team-row"
          >
            <div className="room-team-name">
              <strong>{peerText(row.name || "Teammate", 40)}</strong>
              {row.you ? " (you)" : ""}
              {row.role ? <span className="room-meta"> · {roleLabel(peerText(row.role, 24))}</span> : null}
            </div>
            <div className="room-team-sentence">{peerText(row.standing.sentence, 300)}</div>
            {row.standing.note && <div className="room-meta">{row.standing.note}</div>}
            {row.standing.stale && <div className="room-meta">{row.standing.stale}</div>}
          </li>
        ))}
      </ul>
    </>
  );
}
