// Keys typed while a file the user is about to type into is still opening
// (New File's Enter, then the text at once) or is handed back by a review
// (its last decision, then the text at once): nothing holds the keyboard in
// between, so they are held here and typed into the file's editor when it
// takes the focus. A click, the focus going into another text field, a newer
// hold or a few quiet seconds end a hold; what it held then goes where the
// focus is.

import { samePath } from "../base/paths";

const QUIET_MS = 5000;

interface Hold {
  path: string;
  text: string;
  restart(): void;
  end(): string;
}

let hold: Hold | null = null;

/** Typed text of one key press, or null for a key that is not text. */
function textOf(event: KeyboardEvent): string | null {
  if (event.ctrlKey || event.metaKey || event.altKey || event.isComposing) return null;
  if (event.key === "Enter") return "\n";
  if (event.key === "Tab") return "\t";
  return [...event.key].length === 1 ? event.key : null;
}

/** A text field outside the editors: once the focus is in one, the user types there and not into the new file. */
function isOtherTextField(target: EventTarget | null): boolean {
  if (!(target instanceof Element) || target.closest('[data-key-owner="editor"]')) return false;
  return target.matches("input, textarea, [contenteditable]:not([contenteditable=false])");
}

/** Gives text that was held to the focused text field, as if typed there. */
function typeWhereFocused(text: string) {
  if (text === "") return;
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement) || field.readOnly) return;
  const start = field.selectionStart ?? field.value.length;
  field.setRangeText(
    field instanceof HTMLInputElement ? text.replace(/[\n\t]/g, "") : text,
    start,
    field.selectionEnd ?? start,
    "end",
  );
  field.dispatchEvent(new Event("input", { bubbles: true }));
}

/** Starts holding the keys typed from now on, for the editor of `path`; a hold for it already goes on. */
export function holdKeysFor(path: string) {
  if (hold && samePath(hold.path, path)) {
    hold.restart();
    return;
  }
  hold?.end();
  let quiet: ReturnType<typeof setTimeout> | null = null;
  const onKey = (event: KeyboardEvent) => {
    if (event.key === "Backspace" && current.text.length > 0) {
      current.text = current.text.slice(0, -1);
    } else {
      const text = textOf(event);
      if (text === null) return;
      current.text += text;
    }
    event.preventDefault();
    event.stopImmediatePropagation();
    restart();
  };
  // Where an input method takes the keys (the desktop window's text fields), the
  // key press names no text and the text comes as an insertion instead.
  const onInsert = (event: InputEvent) => {
    if (event.inputType !== "insertText" || !event.data) return;
    current.text += event.data;
    event.preventDefault();
    event.stopImmediatePropagation();
    restart();
  };
  const letGo = () => typeWhereFocused(current.end());
  const onFocus = (event: FocusEvent) => {
    if (isOtherTextField(event.target)) letGo();
  };
  const restart = () => {
    if (quiet !== null) clearTimeout(quiet);
    quiet = setTimeout(letGo, QUIET_MS);
  };
  const current: Hold = {
    path,
    text: "",
    restart: () => restart(),
    end() {
      if (hold === current) hold = null;
      if (quiet !== null) clearTimeout(quiet);
      window.removeEventListener("keydown", onKey, true);
      window.removeEventListener("beforeinput", onInsert, true);
      window.removeEventListener("pointerdown", letGo, true);
      window.removeEventListener("focusin", onFocus, true);
      const text = current.text;
      current.text = "";
      return text;
    },
  };
  hold = current;
  window.addEventListener("keydown", onKey, true);
  window.addEventListener("beforeinput", onInsert, true);
  window.addEventListener("pointerdown", letGo, true);
  window.addEventListener("focusin", onFocus, true);
  restart();
}

/** Ends the hold for `path` (if it is the one held): the text it held, for its editor. */
export function takeHeldKeys(path: string): string {
  if (!hold || !samePath(hold.path, path)) return "";
  return hold.end();
}

/** Ends any hold; what it held goes to the focused field (a name box asking again). */
export function releaseHeldKeys() {
  if (hold) typeWhereFocused(hold.end());
}
