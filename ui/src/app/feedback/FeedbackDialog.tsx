// The feedback dialog and the About dialog, opened by their window events.
// The feedback dialog stays mounted while the window lives, so what was typed
// survives closing it unsent; the draft also survives a restart through the
// settings store (without the images).

import * as Dialog from "@radix-ui/react-dialog";
import { ImagePlus, X } from "lucide-react";
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { onWindowEvent } from "../../base/windowEvents";
import { holdTour, OPEN_ABOUT_EVENT, OPEN_FEEDBACK_EVENT, openFeedback } from "../../frame/helpDialogs";
import { createFeedbackDialogModel } from "./feedbackDialogModel";
import { displayVersion, FEEDBACK_REASONS, IMAGE_ACCEPT, MESSAGE_LIMIT, NOT_CONFIGURED_TEXT } from "./feedbackModel";
import "./feedback.css";

function FeedbackDialog() {
  const model = useMemo(() => createFeedbackDialogModel(), []);
  const { open, draft, attachments, attachError, includeDetails, problem, sending, sent, account, cloudBase } =
    useSyncExternalStore(model.subscribe, model.getState);
  const { change, close, remove } = model;
  const fileInput = useRef<HTMLInputElement>(null);
  useEffect(() => (open ? holdTour() : undefined), [open]);
  useEffect(() => onWindowEvent(OPEN_FEEDBACK_EVENT, () => model.open()), [model]);

  return (
    <Dialog.Root open={open} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog feedback-dialog"
          data-testid="feedback-dialog"
          onEscapeKeyDown={(event) => sending && event.preventDefault()}
          onPointerDownOutside={(event) => sending && event.preventDefault()}
        >
          <header className="feedback-head">
            <div>
              <Dialog.Title>{sent ? "Thank you for your feedback" : "Send feedback"}</Dialog.Title>
              <Dialog.Description className="section-text">
                Your message and any attached images go to the Tovrane team.
              </Dialog.Description>
            </div>
            <button
              type="button"
              className="icon-button"
              aria-label="Close feedback"
              disabled={sending}
              onClick={close}
            >
              <X size={16} aria-hidden />
            </button>
          </header>
          {sent ? (
            <div className="feedback-thanks">
              <span className="feedback-check" aria-hidden>
                ✓
              </span>
              <p>Your feedback reached the Tovrane team.</p>
              <button type="button" className="primary" onClick={close}>
                Close
              </button>
            </div>
          ) : (
            <form
              onSubmit={(event) => {
                event.preventDefault();
                void model.submit();
              }}
            >
              {!cloudBase && (
                <p className="feedback-note" role="status" data-testid="feedback-not-configured">
                  {NOT_CONFIGURED_TEXT}
                </p>
              )}
              <fieldset className="feedback-field" disabled={sending}>
                <legend>What is this about?</legend>
                <div className="feedback-reasons">
                  {FEEDBACK_REASONS.map((reason) => (
                    <button
                      key={reason.value}
                      type="button"
                      className="feedback-reason"
                      aria-pressed={draft.reason === reason.value}
                      onClick={() => change({ reason: reason.value })}
                    >
                      <strong>{reason.label}</strong>
                      <span>{reason.hint}</span>
                    </button>
                  ))}
                </div>
                {draft.reason === "OTHER" && (
                  <label className="feedback-field">
                    <span>Tell us the reason</span>
                    <input
                      maxLength={120}
                      placeholder="What kind of feedback is this?"
                      value={draft.customReason}
                      onChange={(event) => change({ customReason: event.target.value })}
                    />
                  </label>
                )}
              </fieldset>
              <label className="feedback-field">
                <span>Your feedback</span>
                <textarea
                  rows={5}
                  minLength={10}
                  maxLength={MESSAGE_LIMIT}
                  disabled={sending}
                  placeholder="Tell us what happened or what you would like to see…"
                  value={draft.message}
                  onChange={(event) => change({ message: event.target.value })}
                />
                <small className="feedback-counter">
                  {draft.message.length}/{MESSAGE_LIMIT}
                </small>
              </label>
              {account === null && (
                <label className="feedback-field">
                  <span>Reply-to email</span>
                  <input
                    type="email"
                    maxLength={254}
                    disabled={sending}
                    placeholder="you@example.com"
                    value={draft.email}
                    onChange={(event) => change({ email: event.target.value })}
                  />
                </label>
              )}
              <div className="feedback-field">
                <span>Screenshots (optional)</span>
                <p className="section-text">Up to 5 images. Images are sent only to the Tovrane team.</p>
                <div className="feedback-attachments">
                  {attachments.map((attachment, index) => (
                    <figure key={attachment.preview} className="feedback-thumb">
                      <img src={attachment.preview} alt="" />
                      <button
                        type="button"
                        className="icon-button"
                        aria-label={`Remove ${attachment.file.name}`}
                        disabled={sending}
                        onClick={() => remove(index)}
                      >
                        <X size={12} aria-hidden />
                      </button>
                    </figure>
                  ))}
                  <button type="button" disabled={sending} onClick={() => fileInput.current?.click()}>
                    <ImagePlus size={14} aria-hidden /> Attach images
                  </button>
                  <input
                    ref={fileInput}
                    type="file"
                    hidden
                    multiple
                    accept={IMAGE_ACCEPT}
                    data-testid="feedback-file-input"
                    onChange={(event) => {
                      const files = Array.from(event.target.files ?? []);
                      event.target.value = "";
                      void model.attach(files);
                    }}
                  />
                </div>
                {attachError && (
                  <p className="feedback-problem" role="alert">
                    {attachError}
                  </p>
                )}
              </div>
              <label className="feedback-details">
                <input
                  type="checkbox"
                  checked={includeDetails}
                  disabled={sending}
                  onChange={(event) => model.setIncludeDetails(event.target.checked)}
                />
                <span>
                  Include app version, operating system, and language. No diagnostics, project files, or chat content
                  are attached.
                </span>
              </label>
              {problem && (
                <p className="feedback-problem" role="alert" data-testid="feedback-problem">
                  {problem}
                </p>
              )}
              <div className="dialog-actions">
                <button type="button" disabled={sending} onClick={close}>
                  Cancel
                </button>
                <button type="submit" className="primary" disabled={sending || !cloudBase}>
                  {sending ? "Sending…" : "Send feedback"}
                </button>
              </div>
            </form>
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function AboutDialog() {
  const [open, setOpen] = useState(false);
  useEffect(() => onWindowEvent(OPEN_ABOUT_EVENT, () => setOpen(true)), []);
  useEffect(() => (open ? holdTour() : undefined), [open]);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog about-dialog" data-testid="about-dialog">
          <button
            type="button"
            className="icon-button about-close"
            aria-label="Close About Tovrane"
            onClick={() => setOpen(false)}
          >
            <X size={16} aria-hidden />
          </button>
          <span className="home-mark about-mark" aria-hidden>
            T
          </span>
          <Dialog.Title className="about-title">TOVRANE</Dialog.Title>
          <Dialog.Description className="section-text">
            A local-first workspace where autonomous agents and native terminal workflows meet.
          </Dialog.Description>
          <p className="about-version" data-testid="about-version">
            {displayVersion()}
          </p>
          <button
            type="button"
            className="primary"
            onClick={() => {
              setOpen(false);
              openFeedback();
            }}
          >
            Send feedback
          </button>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

/** Both Help dialogs of a window. */
export function HelpDialogsHost() {
  return (
    <>
      <FeedbackDialog />
      <AboutDialog />
    </>
  );
}
