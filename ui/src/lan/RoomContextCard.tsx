// The room context card of this member's agent: how full its context was at
// its last run here ("{p}% ctx"), the auto-compact threshold the member picks
// for the room, and the digest that folds older messages.

import { useSyncExternalStore } from "react";
import { roomAgent } from "./roomAgent";
import {
  contextBudget,
  contextIndicatorText,
  contextLevel,
  contextShare,
  formatTokens,
  type RoomContextRecord,
} from "./roomContext";
import "./roomContextCard.css";

const noChanges = () => () => undefined;

/** The agent's own threshold when the room picks none; it follows the active model. */
function useModelDefaultPercent(): number | undefined {
  const channel = roomAgent();
  return useSyncExternalStore(channel?.subscribe ?? noChanges, () => channel?.defaultCompactionPercent?.());
}

export function RoomContextCard(props: {
  agent: string;
  context: RoomContextRecord;
  running: boolean;
  waitingToFold: number;
  onPercent(percent: number | undefined): void;
  onCompact(): void;
}) {
  const { agent, context, running, waitingToFold } = props;
  const modelDefault = useModelDefaultPercent();
  const share = contextShare(context.usage, context.percent, modelDefault);
  const usage = context.usage;
  const measured = usage
    ? `${formatTokens(usage.currentInputTokens)} of ${formatTokens(contextBudget(usage, context.percent, modelDefault))} tokens before auto-compact${
        usage.contextWindowTokens > 0 ? ` · ${formatTokens(usage.contextWindowTokens)} window` : ""
      }`
    : null;
  return (
    <details className="room-rules room-context" data-testid="room-context">
      <summary>
        Context for @{agent}{" "}
        <span
          className={`room-ctx ${contextLevel(share)}`}
          title={measured ?? `No run of @${agent} on this device yet`}
          data-testid="room-context-indicator"
        >
          {contextIndicatorText(share)}
        </span>
      </summary>
      <p className="room-meta">{measured ?? `Its context use shows here after @${agent} runs on this device.`}</p>
      <label className="room-rule-row">
        Auto-compact at
        <span className="room-actions room-send-as">
          <input
            type="range"
            min={20}
            max={80}
            value={context.percent ?? modelDefault ?? 50}
            aria-label="Auto-compact at"
            onChange={(event) => props.onPercent(Number(event.target.value))}
          />
          {context.percent !== undefined
            ? `${context.percent}%`
            : modelDefault !== undefined
              ? `Auto · ${modelDefault}%`
              : "Auto · model default"}
          {context.percent !== undefined && (
            <button type="button" onClick={() => props.onPercent(undefined)}>
              Reset
            </button>
          )}
        </span>
      </label>
      <p className="room-meta">
        {context.compaction
          ? `Compacted ${context.compaction.messageCount} message(s) ${new Date(context.compaction.at).toLocaleString()}. ${waitingToFold} since.`
          : `${waitingToFold} message(s) read in full.`}
      </p>
      <div className="room-actions">
        <button
          type="button"
          disabled={running || waitingToFold < 2}
          title={
            running
              ? "Wait for the running turn to finish"
              : waitingToFold < 2
                ? "Nothing new to compact yet"
                : undefined
          }
          onClick={props.onCompact}
        >
          Compact now
        </button>
      </div>
    </details>
  );
}
