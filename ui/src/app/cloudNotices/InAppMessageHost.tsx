// Polls the cloud service for the next in-app message and shows it as a
// dialog: first 4 seconds after mounting, then every minute and on focus (at
// most every 20 seconds, only while the window is looked at and nothing is
// shown), and at once when the session changes. A message waits until the
// user has not typed for 2.5 seconds and, while `held` (the required-update
// screen or the theme introduction is visible), until the hold ends; one
// shown when a hold begins goes out of sight until it ends.

import * as Dialog from "@radix-ui/react-dialog";
import { AlertTriangle, CheckCircle2, Info } from "lucide-react";
import { lazy, Suspense, useEffect, useRef, useState } from "react";
import {
  addClosed,
  CLOSED_KEY,
  fetchNextMessage,
  type InAppMessage,
  loadMessageImage,
  readClosed,
  reportMessage,
  runMessageAction,
} from "./inAppMessages";
import { AUTH_SESSION_CHANGED_EVENT } from "./cloudNotices";
import "./inAppMessages.css";

const Markdown = lazy(() => import("../../components/Markdown").then((module) => ({ default: module.Markdown })));

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

function ToneMark({ tone }: { tone: InAppMessage["tone"] }) {
  if (tone === "success") return <CheckCircle2 size={28} className="mark good" aria-hidden />;
  if (tone === "warning") return <AlertTriangle size={28} className="mark warning" aria-hidden />;
  if (tone === "critical") return <AlertTriangle size={28} className="mark bad" aria-hidden />;
  return <Info size={28} className="mark accent" aria-hidden />;
}

export function InAppMessageHost({ held }: { held: boolean }) {
  const [shown, setShown] = useState<{ message: InAppMessage; image: string | null } | null>(null);
  const [expanded, setExpanded] = useState(false);
  const current = useRef<InAppMessage | null>(null);
  const holding = useRef(held);
  useEffect(() => {
    holding.current = held;
  }, [held]);

  useEffect(() => {
    let lastPoll = Number.NEGATIVE_INFINITY;
    let lastKey = 0;
    let running = false;
    let ended = false;
    const onKey = () => (lastKey = Date.now());
    const poll = async (forced: boolean) => {
      if (running || current.current) return;
      if (!forced && (document.visibilityState !== "visible" || !document.hasFocus() || Date.now() - lastPoll < 20_000))
        return;
      running = true;
      lastPoll = Date.now();
      try {
        const message = await fetchNextMessage();
        if (!message) return;
        const image = message.image ? await loadMessageImage(message.image.src).catch(() => null) : null;
        while ((Date.now() - lastKey < 2500 || holding.current) && !ended) await sleep(500);
        if (ended || readClosed().includes(message.id)) return;
        current.current = message;
        setExpanded(false);
        setShown({ message, image });
        reportMessage(message.id, "seen");
      } catch {
        // The next poll tries again.
      } finally {
        running = false;
      }
    };
    const unforced = () => void poll(false);
    const forced = () => void poll(true);
    // Another window closed the message shown here.
    const onStorage = (event: StorageEvent) => {
      if (event.key === CLOSED_KEY && current.current && readClosed().includes(current.current.id)) {
        current.current = null;
        setShown(null);
      }
    };
    const first = setTimeout(forced, 4000);
    const timer = setInterval(unforced, 60_000);
    window.addEventListener("keydown", onKey, { capture: true });
    window.addEventListener("focus", unforced);
    document.addEventListener("visibilitychange", unforced);
    window.addEventListener(AUTH_SESSION_CHANGED_EVENT, forced);
    window.addEventListener("storage", onStorage);
    return () => {
      ended = true;
      clearTimeout(first);
      clearInterval(timer);
      window.removeEventListener("keydown", onKey, { capture: true });
      window.removeEventListener("focus", unforced);
      document.removeEventListener("visibilitychange", unforced);
      window.removeEventListener(AUTH_SESSION_CHANGED_EVENT, forced);
      window.removeEventListener("storage", onStorage);
    };
  }, []);

  if (!shown) return null;
  const { message, image } = shown;
  const close = (what: "dismiss" | "act") => {
    addClosed(message.id);
    reportMessage(message.id, what);
    if (image?.startsWith("blob:")) URL.revokeObjectURL(image);
    current.current = null;
    setShown(null);
    if (what === "act" && message.action) runMessageAction(message.action);
  };
  return (
    <Dialog.Root open={!held} onOpenChange={(open) => !open && message.dismissible && close("dismiss")}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className={`dialog in-app-message tone-${message.tone}`}
          data-testid="in-app-message"
          aria-describedby={undefined}
          onEscapeKeyDown={(event) => !message.dismissible && event.preventDefault()}
          onPointerDownOutside={(event) => !message.dismissible && event.preventDefault()}
        >
          {image ? (
            <img className="in-app-message-image" src={image} alt={message.image?.alt ?? ""} />
          ) : (
            <ToneMark tone={message.tone} />
          )}
          <Dialog.Title>{message.title}</Dialog.Title>
          <div className={`markdown-body in-app-message-body${expanded ? " expanded" : ""}`}>
            <Suspense fallback={<p>{message.body}</p>}>
              <Markdown text={message.body} />
            </Suspense>
          </div>
          {message.body.length > 600 && (
            <button type="button" className="link-button" onClick={() => setExpanded((value) => !value)}>
              {expanded ? "Show less" : "Show more"}
            </button>
          )}
          <div className="dialog-actions">
            {message.action ? (
              <>
                {message.dismissible && (
                  <button type="button" onClick={() => close("dismiss")}>
                    Not now
                  </button>
                )}
                <button type="button" className="primary" onClick={() => close("act")}>
                  {message.action.label}
                </button>
              </>
            ) : (
              <button type="button" className="primary" onClick={() => close("dismiss")}>
                Got it
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
