// The chat composer: the message text, what travels with it, and the keys
// and buttons that send it, steer the running turn with it, or queue it.

import { ArrowUp, ListPlus, Paperclip, Square } from "lucide-react";
import { type DragEvent, type KeyboardEvent, useEffect, useRef, useState } from "react";
import { carriesFileAddresses, dropLandsOn, onFileDrop } from "../../../invoke";
import { failureText } from "../../models/failureText";
import type { VibeAgentApi } from "../types";
import { AttachmentChips } from "./AttachmentChips";
import { useComposerMentions } from "./ComposerMentions";
import { composerKeyAction } from "./composerKeys";
import { type ComposerDraft, bundleOf, composerDraft, hasDraftContent, useComposerDraft } from "./composerDraft";
import { ModelPicker } from "./ModelPicker";
import { SavedMessages } from "./SavedMessages";
import "./composer.css";

export type ComposerApi = Pick<
  VibeAgentApi,
  "executeVibe" | "stopProcessing" | "isProcessing" | "queueControls" | "selectedModel" | "setSessionModel"
>;

export interface ChatComposerProps {
  api: ComposerApi;
  /** No project or no session to send into. */
  disabled?: boolean;
  placeholder?: string;
  /** The window's draft unless a test or a second composer brings its own. */
  draft?: ComposerDraft;
}

export const QUEUE_TITLE = "Send after the agent finishes (Ctrl/⌘+Enter)";
export const STEER_TITLE = "Send this to the agent now, while it works";

const hasFiles = (event: DragEvent) => Array.from(event.dataTransfer.types).includes("Files");
// The desktop window's drop from another program: the page sees the files' addresses
// only; the shell names the paths, which the composer attaches.
const hasFileAddresses = (event: DragEvent) => carriesFileAddresses(Array.from(event.dataTransfer.types));
const isFileAddressList = (list: string) => {
  const lines = list.split(/\r?\n/).filter((line) => line !== "" && !line.startsWith("#"));
  return lines.length > 0 && lines.every((line) => line.startsWith("file:"));
};

export function ChatComposer({ api, disabled = false, placeholder, draft = composerDraft }: ChatComposerProps) {
  const state = useComposerDraft(draft);
  const picker = useRef<HTMLInputElement>(null);
  const [dropping, setDropping] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const input = useRef<HTMLTextAreaElement>(null);
  const busy = api.isProcessing;
  const ready = !disabled && hasDraftContent(state);
  const mentions = useComposerMentions({ input, root, draft, text: state.text, disabled });

  useEffect(() => {
    if (disabled) return undefined;
    let live = true;
    const stop = onFileDrop((drop) => {
      if (live && dropLandsOn(drop, root.current)) void draft.addDroppedPaths(drop.paths);
    }).catch(() => null);
    return () => {
      live = false;
      void stop.then((unlisten) => unlisten?.());
    };
  }, [disabled, draft]);

  const submit = (mode: "send" | "steer" | "queue") => {
    if (disabled || !hasDraftContent(draft.getState())) return;
    const taken = draft.take();
    const text = taken.text.trim();
    const bundle = bundleOf(taken);
    const { queueControls } = api;
    if (mode === "send") {
      api
        .executeVibe(text, bundle)
        .catch((failure: unknown) => console.warn("[Composer] Sending failed:", failureText(failure)));
    } else if (mode === "queue") {
      queueControls.queue(text, bundle);
    } else {
      // A refused or failed steer keeps the message: it waits in the queue.
      queueControls
        .steer(text, bundle)
        .catch((failure: unknown) => {
          console.warn("[Composer] Steering failed:", failureText(failure));
          return false;
        })
        .then((steered) => {
          if (!steered) queueControls.queue(text, bundle);
        });
    }
  };

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (mentions.onKeyDown(event)) return;
    const action = composerKeyAction(
      {
        key: event.key,
        shiftKey: event.shiftKey,
        ctrlKey: event.ctrlKey,
        metaKey: event.metaKey,
        isComposing: event.nativeEvent.isComposing || event.keyCode === 229,
      },
      busy,
    );
    if (action === null) return;
    event.preventDefault();
    submit(action);
  };

  return (
    <div
      ref={root}
      className={`chat-composer${dropping || mentions.dropOver ? " chat-composer-dropping" : ""}`}
      // Notices stay clear of where the user types.
      data-keep-clear=""
      data-tour="ws-composer"
      onDragOver={(event) => {
        // Files from another program come as addresses: taken over here, or the message box types them.
        if (disabled || !(hasFiles(event) || hasFileAddresses(event))) return;
        event.preventDefault();
        event.dataTransfer.dropEffect = "copy";
        setDropping(true);
      }}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDropping(false);
      }}
      onDrop={(event) => {
        setDropping(false);
        if (disabled) return;
        // Never the addresses as text: the shell's drop attaches the files.
        if (hasFileAddresses(event) && isFileAddressList(event.dataTransfer.getData("text/uri-list")))
          event.preventDefault();
        if (!hasFiles(event)) return;
        event.preventDefault();
        void draft.addDropped(Array.from(event.dataTransfer.files));
      }}
    >
      <AttachmentChips state={state} draft={draft} />
      {mentions.picker}
      <textarea
        ref={input}
        {...mentions.inputProps}
        className="composer-input"
        aria-label="Message"
        rows={3}
        value={state.text}
        disabled={disabled}
        placeholder={placeholder ?? (busy ? "Steer the agent, or queue a message…" : "Ask the agent…")}
        onChange={(event) => draft.setText(event.target.value)}
        onKeyDown={onKeyDown}
        onPaste={(event) => {
          const files = Array.from(event.clipboardData.files);
          if (files.length === 0) return;
          event.preventDefault();
          void draft.addFiles(files);
        }}
      />
      <div className="composer-toolbar">
        <input
          ref={picker}
          type="file"
          multiple
          hidden
          tabIndex={-1}
          aria-hidden
          onChange={(event) => {
            const files = Array.from(event.target.files ?? []);
            event.target.value = "";
            if (files.length > 0) void draft.addFiles(files);
          }}
        />
        <button
          type="button"
          className="icon-button composer-attach"
          aria-label="Attach images or files"
          title="Attach images or files"
          disabled={disabled}
          onClick={() => picker.current?.click()}
        >
          <Paperclip size={15} aria-hidden />
        </button>
        <SavedMessages draft={draft} disabled={disabled} />
        <ModelPicker api={api} disabled={disabled} />
        <span className="composer-spacer" />
        {busy ? (
          <>
            <button
              type="button"
              className="composer-button"
              title={QUEUE_TITLE}
              disabled={!ready}
              onClick={() => submit("queue")}
            >
              <ListPlus size={14} aria-hidden />
              Queue
            </button>
            <button
              type="button"
              className="composer-button composer-send"
              aria-label="Steer"
              title={STEER_TITLE}
              disabled={!ready}
              onClick={() => submit("steer")}
            >
              <ArrowUp size={15} aria-hidden />
            </button>
            <button
              type="button"
              className="composer-button composer-stop"
              aria-label="Stop"
              title="Stop the agent"
              onClick={() => api.stopProcessing()}
            >
              <Square size={13} aria-hidden />
            </button>
          </>
        ) : (
          <button
            type="button"
            className="composer-button composer-send"
            aria-label="Send"
            title="Send (Enter)"
            disabled={!ready}
            onClick={() => submit("send")}
          >
            <ArrowUp size={15} aria-hidden />
          </button>
        )}
      </div>
    </div>
  );
}
