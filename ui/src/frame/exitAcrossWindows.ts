// Exit ends every window at once, so it asks every window first: this one,
// then each other window in turn, which asks its own question about its own
// unsaved files. A Cancel anywhere stops the exit and nothing ends. Text can
// be typed into a window that has answered while another still asks, so
// before the end every window is looked at again, and one holding edits made
// since its answer asks again, until a whole round asks nothing.

import {
  askWindowIfUnresponsive,
  currentWindowLabel,
  emit,
  isBrowserTab,
  listAppWindows,
  listen,
  type Unlisten,
  windowTitleOf,
} from "../invoke";
import { postNotification } from "./notifications";

const ASK_EVENT = "tovrane-exit-ask";
const ANSWER_EVENT = "tovrane-exit-answer";
const WAITING_EVENT = "tovrane-exit-waiting";

interface Ask {
  id: string;
  from: string;
  /** A later round: only edits made since the window's last answer are asked about. */
  again?: boolean;
}

interface Answer {
  id: string;
  /** "asking" when the window puts its question; then the user's answer. */
  state: "asking" | "leave" | "stay";
}

/** Sent to every window: the exit waits for window `label`, which asks or does not answer. */
interface Waiting {
  label: string;
  title: string;
  state: "asking" | "silent";
}

/** The page's side of the question: whether leaving would ask, the question itself, and the way to the front. */
export interface LeaveQuestion {
  /** Whether there is anything to ask about: unsaved edits, or (again) edits made since the last answer. */
  wouldAsk(again: boolean): boolean;
  /** The window's own question; true when the user lets it go. */
  confirm(): Promise<boolean>;
  /** Brings this window in front of the one the user last answered in. */
  bringToFront(): Promise<void>;
}

// A page that hears the question answers at once; one that does not within
// this time is busy or hung. The window keeps the exit waiting as long as the
// shell still has it: the desktop shell asks in its place once its page has
// been silent too long, and a browser tab that was closed drops out of the
// shell's windows a few seconds later.
const HEARD_WITHIN_MS = 5000;
const STILL_OPEN_EVERY_MS = 1000;

/**
 * Answers the exit questions of other windows with this window's own
 * question, and in a browser tab says which window the exit waits for.
 */
export async function answerExitQuestions(question: LeaveQuestion): Promise<Unlisten> {
  const stopWaiting = await listen<Waiting>(WAITING_EVENT, (event) => {
    const { label, title, state } = event.payload;
    // A desktop window is brought to the front instead; the window named knows it asks.
    if (isBrowserTab() && label !== currentWindowLabel()) postWaitingNotice(title || label, state);
  });
  const stopAsks = await listen<Ask>(ASK_EVENT, (event) => {
    const { id, from, again } = event.payload;
    if (from === currentWindowLabel()) return;
    const answer = (state: Answer["state"]) => emit(ANSWER_EVENT, { id, state } satisfies Answer, from);
    const asked = question.wouldAsk(again === true)
      ? answer("asking")
          .then(() => showAsking(question))
          .then(() => question.confirm())
      : Promise.resolve(true);
    void asked
      .then(
        (leave) => answer(leave ? "leave" : "stay"),
        () => answer("stay"),
      )
      .catch((failure: unknown) => console.error("Failed to answer the exit question:", failure));
  });
  return () => {
    stopWaiting();
    stopAsks();
  };
}

function postWaitingNotice(name: string, state: Waiting["state"]) {
  postNotification({
    kind: "warning",
    title: "Exit is waiting for another window",
    body:
      state === "asking"
        ? `The window "${name}" asks about its unsaved changes.`
        : `The window "${name}" does not answer. Exit goes on once it answers or is closed.`,
    nativePolicy: "never",
  });
}

/** Tells every window that the exit waits for `label` (the browser tabs say so). */
function announceWaiting(label: string, title: string, state: Waiting["state"]) {
  return emit(WAITING_EVENT, { label, title, state } satisfies Waiting).catch(() => undefined);
}

// This window is about to ask: it comes in front of the one where the user
// last answered, or, a browser tab that cannot, the other tabs name it.
async function showAsking(question: Pick<LeaveQuestion, "bringToFront">) {
  const label = currentWindowLabel();
  if (label !== null) await announceWaiting(label, document.title, "asking");
  await question.bringToFront().catch(() => undefined);
}

type Outcome = "left" | "asked-left" | "stay";

/** Asks one other window; "stay" when it keeps the program, "asked-left" when it asked and let it end. */
async function askWindow(label: string, from: string, again: boolean): Promise<Outcome> {
  const id = `${from}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  let heard = false;
  let askedNatively = false;
  let settle: (outcome: Outcome) => void = () => undefined;
  const decided = new Promise<Outcome>((resolve) => (settle = resolve));
  const stop = await listen<Answer>(ANSWER_EVENT, (event) => {
    if (event.payload.id !== id) return;
    if (event.payload.state === "asking") heard = true;
    else settle(event.payload.state === "stay" ? "stay" : heard ? "asked-left" : "left");
  });
  const started = Date.now();
  let named = false;
  const watch = setInterval(() => {
    void listAppWindows().then(
      (labels) => {
        // A window closed meanwhile no longer holds the exit.
        if (!labels.includes(label)) settle("left");
        else if (heard || Date.now() - started <= HEARD_WITHIN_MS) return;
        else if (!isBrowserTab()) {
          if (!askedNatively)
            void askWindowIfUnresponsive(label).then(
              (asked) => (askedNatively ||= asked),
              () => undefined,
            );
        } else if (!named) {
          // A browser tab cannot be asked in its place: the tabs say which one holds the exit.
          named = true;
          void windowTitleOf(label).then(
            (title) => {
              if (title !== null) void announceWaiting(label, title, "silent");
            },
            () => undefined,
          );
        }
      },
      () => undefined,
    );
  }, STILL_OPEN_EVERY_MS);
  try {
    await emit(ASK_EVENT, { id, from, again } satisfies Ask, label);
    return await decided;
  } finally {
    clearInterval(watch);
    stop();
  }
}

/** True when this window and every other one let the program end. */
export async function confirmExitEverywhere(here: LeaveQuestion): Promise<boolean> {
  if (!(await here.confirm())) return false;
  const label = currentWindowLabel();
  if (label === null) return true;
  for (let again = false; ; again = true) {
    let asked = false;
    if (again && here.wouldAsk(true)) {
      // Another window asked last and is in front: this one asks in view, as they did.
      await showAsking(here);
      if (!(await here.confirm())) return false;
      asked = true;
    }
    const others = (await listAppWindows().catch(() => [] as string[])).filter((other) => other !== label);
    for (const other of others) {
      const outcome = await askWindow(other, label, again);
      if (outcome === "stay") return false;
      if (outcome === "asked-left") asked = true;
    }
    if (again && !asked) return true;
  }
}
