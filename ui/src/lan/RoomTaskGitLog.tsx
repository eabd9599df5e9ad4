// The Git lines of an agent's reply (its task branch, and what became of its
// work), shown under the reply so the sender sees where the work went.

import { GIT_LOG_LABEL } from "./roomTaskRun";
import type { ReplyRecord } from "./roomTasks";
import { peerText } from "./shareText";

export function RoomTaskGitLog({ reply }: { reply: ReplyRecord }) {
  // A peer's record: the work log may be anything.
  const log: unknown[] = Array.isArray(reply.activities) ? reply.activities.slice(0, 200) : [];
  const lines = log.flatMap((entry) => {
    const { label, detail } = (entry ?? {}) as { label?: unknown; detail?: unknown };
    return label === GIT_LOG_LABEL && typeof detail === "string" && detail.trim() !== "" ? [detail] : [];
  });
  if (lines.length === 0) return null;
  return (
    <ul className="room-meta room-git-log" aria-label="Git steps" data-testid="room-task-git">
      {lines.map((line, index) => (
        <li key={index}>{peerText(line, 600)}</li>
      ))}
    </ul>
  );
}
