// One notification per finished or failed run, so a user who looked away
// learns the agent is done or stuck. A silent failure (an abort) raises none.

import { NOTIFICATION_EVENT } from "../../../frame/notifications";
import { failureMessage, type TurnFailure } from "../../sessions/turnFailures";
import { dispatchWindowEvent } from "../../../base/windowEvents";
import { SAMPLE_OUTCOME } from "../../models/sampleModel";

export interface OutcomeNotification {
  id: string;
  kind: "info" | "error";
  title: string;
  body: string;
  nativePolicy: "unattended";
  agentOutcome: true;
  sessionId?: string;
}

export interface OutcomeNotifier {
  /** `sample`: the answer came from the stand-in model, so no task was done. */
  completed(sessionId: string | null, runSerial: number, sample?: boolean): void;
  failed(sessionId: string | null, runSerial: number, failure: TurnFailure): void;
}

/** The collaborator's runs have no chat session; they are keyed apart from every real one. */
const COLLABORATOR_KEY = "__collaboration__";

function failureBody(failure: TurnFailure): string {
  const text = `${failure.code ?? ""} ${failure.message ?? ""}`.toLowerCase();
  if (/rate.?limit|(?<![0-9a-z])429(?![0-9a-z])/.test(text))
    return "The model provider is rate-limited. Wait a moment, then retry.";
  if (/network|fetch|timeout|timed out|offline|connection|(?<![0-9a-z])408(?![0-9a-z])/.test(text))
    return "A network or connection issue interrupted the task. Check your connection, then retry.";
  return "An error interrupted the task. Open Tovrane to review the chat details and retry.";
}

function dispatchToWindow(detail: OutcomeNotification): void {
  dispatchWindowEvent(NOTIFICATION_EVENT, detail);
}

export function createOutcomeNotifier(
  dispatch: (detail: OutcomeNotification) => void = dispatchToWindow,
): OutcomeNotifier {
  const notified = new Map<string, number>();

  function claim(sessionId: string | null, runSerial: number): string | null {
    const key = sessionId ?? COLLABORATOR_KEY;
    if (notified.get(key) === runSerial) return null;
    notified.set(key, runSerial);
    return `agent-outcome-${encodeURIComponent(key)}-${runSerial}`;
  }

  function send(sessionId: string | null, detail: Omit<OutcomeNotification, "sessionId">): void {
    dispatch(sessionId === null ? detail : { ...detail, sessionId });
  }

  return {
    completed(sessionId, runSerial, sample = false) {
      const id = claim(sessionId, runSerial);
      if (id === null) return;
      send(sessionId, {
        id,
        kind: "info",
        ...(sample
          ? { title: SAMPLE_OUTCOME.title, body: SAMPLE_OUTCOME.body }
          : { title: "Agent task completed", body: "The agent finished its turn and sent a final answer." }),
        nativePolicy: "unattended",
        agentOutcome: true,
      });
    },
    failed(sessionId, runSerial, failure) {
      if (failureMessage(failure) === null) return;
      const id = claim(sessionId, runSerial);
      if (id === null) return;
      send(sessionId, {
        id,
        kind: "error",
        title: "Agent task couldn\u2019t complete",
        body: failureBody(failure),
        nativePolicy: "unattended",
        agentOutcome: true,
      });
    },
  };
}
