// Exit ends every window at once, so it asks every window first: this one,
// then each other window in turn, which asks its own question about its own
// unsaved files. A Cancel anywhere stops the exit and nothing ends.

import { currentWindowLabel, emit, listAppWindows, listen, type Unlisten } from "../invoke";

const ASK_EVENT = "tovrane-exit-ask";
const ANSWER_EVENT = "tovrane-exit-answer";

interface Ask {
  id: string;
  from: string;
}

interface Answer {
  id: string;
  /** "asking" as soon as the question is heard; then the user's answer. */
  state: "asking" | "leave" | "stay";
}

// A page that hears the question says so at once; a window whose page does
// not within this time has no page (a closed browser tab), so nothing to ask.
const HEARD_WITHIN_MS = 5000;
// While the user thinks, a window closed meanwhile no longer holds the exit.
const STILL_OPEN_EVERY_MS = 1000;

/** Answers the exit questions of other windows with `confirm`, this window's own question. */
export function answerExitQuestions(confirm: () => Promise<boolean>): Promise<Unlisten> {
  return listen<Ask>(ASK_EVENT, (event) => {
    const { id, from } = event.payload;
    if (from === currentWindowLabel()) return;
    const answer = (state: Answer["state"]) => emit(ANSWER_EVENT, { id, state } satisfies Answer, from);
    void answer("asking")
      .then(() => confirm())
      .then(
        (leave) => answer(leave ? "leave" : "stay"),
        () => answer("stay"),
      )
      .catch((failure: unknown) => console.error("Failed to answer the exit question:", failure));
  });
}

/** Asks one other window; true when it lets the program end. */
async function askWindow(label: string, from: string): Promise<boolean> {
  const id = `${from}-${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 8)}`;
  let heard = false;
  let settle: (leave: boolean) => void = () => undefined;
  const decided = new Promise<boolean>((resolve) => (settle = resolve));
  const stop = await listen<Answer>(ANSWER_EVENT, (event) => {
    if (event.payload.id !== id) return;
    if (event.payload.state === "asking") heard = true;
    else settle(event.payload.state === "leave");
  });
  const started = Date.now();
  const watch = setInterval(() => {
    if (!heard && Date.now() - started > HEARD_WITHIN_MS) settle(true);
    else if (heard)
      void listAppWindows().then(
        (labels) => !labels.includes(label) && settle(true),
        () => undefined,
      );
  }, STILL_OPEN_EVERY_MS);
  try {
    await emit(ASK_EVENT, { id, from } satisfies Ask, label);
    return await decided;
  } finally {
    clearInterval(watch);
    stop();
  }
}

/** True when this window and every other one let the program end. */
export async function confirmExitEverywhere(confirmHere: () => Promise<boolean>): Promise<boolean> {
  if (!(await confirmHere())) return false;
  const here = currentWindowLabel();
  if (here === null) return true;
  const others = (await listAppWindows().catch(() => [] as string[])).filter((label) => label !== here);
  for (const label of others) if (!(await askWindow(label, here))) return false;
  return true;
}
