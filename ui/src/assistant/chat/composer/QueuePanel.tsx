// The messages waiting for the agent, with the actions to send one at once,
// drop one, or take up a paused queue again.

import { FileText, Play, X } from "lucide-react";
import { failureText } from "../../models/failureText";
import type { VibeAgentApi } from "../types";
import { STEER_TITLE } from "./ChatComposer";
import { queueHeading, summarizeQueued } from "./queueDisplay";
import "./composer.css";

export type QueueApi = Pick<VibeAgentApi, "queueControls" | "isProcessing">;

export function QueuePanel({ api }: { api: QueueApi }) {
  const { items, paused } = api.queueControls;
  if (items.length === 0) return null;
  const busy = api.isProcessing;
  const heading = queueHeading(paused, busy, items.length);
  const sendNow = (id: string) =>
    api.queueControls
      .sendNow(id)
      .catch((failure: unknown) => console.warn("[Composer] Sending a queued message failed:", failureText(failure)));

  return (
    <section className="composer-queue" aria-label="Queued messages">
      <header className="composer-queue-head">
        <h3 className="composer-queue-title">{heading}</h3>
        {paused && !busy ? (
          <button type="button" className="composer-link" onClick={() => api.queueControls.resume()}>
            <Play size={12} aria-hidden />
            Continue queue
          </button>
        ) : null}
      </header>
      <ol className="composer-queue-list">
        {items.map((item) => {
          const summary = summarizeQueued(item);
          return (
            <li key={item.id} className="composer-queue-item">
              {summary.thumbnails.length > 0 ? (
                <span className="composer-queue-thumbs">
                  {summary.thumbnails.map((source, index) => (
                    <img key={index} src={source} alt="" className="composer-queue-thumb" />
                  ))}
                  {summary.moreImages > 0 ? <span className="composer-queue-more">+{summary.moreImages}</span> : null}
                </span>
              ) : null}
              {summary.documents > 0 ? (
                <span
                  className="composer-queue-docs"
                  aria-label={`${summary.documents} ${summary.documents === 1 ? "document" : "documents"}`}
                >
                  <FileText size={12} aria-hidden />
                  {summary.documents}
                </span>
              ) : null}
              <span className="composer-queue-text" title={summary.text}>
                {summary.text}
              </span>
              {busy ? (
                <button
                  type="button"
                  className="composer-link"
                  title={STEER_TITLE}
                  onClick={() => void sendNow(item.id)}
                >
                  Steer now
                </button>
              ) : (
                <button type="button" className="composer-link" onClick={() => void sendNow(item.id)}>
                  Send now
                </button>
              )}
              <button
                type="button"
                className="icon-button composer-queue-remove"
                aria-label="Remove from queue"
                title="Remove from queue"
                onClick={() => api.queueControls.remove(item.id)}
              >
                <X size={12} aria-hidden />
              </button>
            </li>
          );
        })}
      </ol>
    </section>
  );
}
