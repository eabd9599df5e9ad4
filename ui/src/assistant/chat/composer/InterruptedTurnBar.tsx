// Offered under a turn that stopped before it finished: carry on from the
// work already done, or start the request again, optionally with a note.

import { MessageSquarePlus, RotateCcw, StepForward } from "lucide-react";
import { useRef, useState } from "react";
import { failureText } from "../../models/failureText";
import type { VibeAgentApi } from "../types";
import "./composer.css";

export type InterruptedTurnApi = Pick<VibeAgentApi, "continueUnfinishedTurn" | "retryInterruptedTurn" | "isProcessing">;

export const CONTINUE_TITLE = "Carry on from the work this turn already did";
export const RETRY_TITLE = "Undo this turn's file changes and send the request again from the start";
export const NOTE_PLACEHOLDER = "Tell the agent anything extra for this attempt…";

export interface InterruptedTurnBarProps {
  api: InterruptedTurnApi;
  /** The message the bar stands under: a retryable answer, or a request left without one. */
  messageId: string;
  /** False under a request left without an answer: no failed answer to send again. */
  canRetry?: boolean;
}

export function InterruptedTurnBar({ api, messageId, canRetry = true }: InterruptedTurnBarProps) {
  const [noteOpen, setNoteOpen] = useState(false);
  const [note, setNote] = useState("");
  const [running, setRunning] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const withNote = note.trim() !== "" ? " with note" : "";
  const idle = !api.isProcessing && !running;

  const run = (action: "continue" | "retry") => {
    if (!idle) return;
    const trimmed = note.trim();
    const given = trimmed === "" ? undefined : trimmed;
    setRunning(true);
    const started =
      action === "continue" ? api.continueUnfinishedTurn(given) : api.retryInterruptedTurn(messageId, given);
    // The run lasts the whole turn; the note stays until a run has taken it.
    started
      .then((ran) => {
        if (!ran) return;
        setNote("");
        setNoteOpen(false);
      })
      .catch((failure: unknown) => console.warn("[Composer] Picking the task up again failed:", failureText(failure)))
      .finally(() => setRunning(false));
  };

  return (
    <div className="interrupted-bar" role="group" aria-label="Interrupted task">
      <p className="interrupted-text">This task stopped before it finished.</p>
      <div className="interrupted-actions">
        <button
          type="button"
          className="composer-button composer-primary"
          title={CONTINUE_TITLE}
          disabled={!idle}
          onClick={() => run("continue")}
        >
          <StepForward size={13} aria-hidden />
          {`Continue${withNote}`}
        </button>
        {canRetry && (
          <button
            type="button"
            className="composer-button"
            title={RETRY_TITLE}
            disabled={!idle}
            onClick={() => run("retry")}
          >
            <RotateCcw size={13} aria-hidden />
            {`Retry${withNote}`}
          </button>
        )}
        {noteOpen ? (
          <button
            type="button"
            className="composer-link"
            onClick={() => {
              setNote("");
              setNoteOpen(false);
            }}
          >
            Cancel note
          </button>
        ) : (
          <button
            type="button"
            className="composer-link"
            aria-expanded={false}
            onClick={() => {
              setNoteOpen(true);
              requestAnimationFrame(() => field.current?.focus());
            }}
          >
            <MessageSquarePlus size={13} aria-hidden />
            Add a note
          </button>
        )}
      </div>
      {noteOpen ? (
        <textarea
          ref={field}
          className="interrupted-note"
          aria-label="Note for this attempt"
          rows={2}
          placeholder={NOTE_PLACEHOLDER}
          value={note}
          onChange={(event) => setNote(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
              event.preventDefault();
              run("continue");
            } else if (event.key === "Escape") {
              event.preventDefault();
              setNoteOpen(false);
            }
          }}
        />
      ) : null}
    </div>
  );
}
