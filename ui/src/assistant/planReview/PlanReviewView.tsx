// One saved plan with its review comments: comment on sections or on
// selected text, send the comments to the agent for a revision, change the
// plan's status, or approve it so that the agent starts building.

import { Check, MessageSquarePlus, PanelRightClose, PanelRightOpen, X } from "lucide-react";
import {
  createContext,
  type KeyboardEvent,
  type ReactNode,
  useCallback,
  useContext,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from "react";
import { Markdown } from "../../components/Markdown";
import { getPersistentSetting, setPersistentSetting } from "../../frame/settings";
import { failureText } from "../models/failureText";
import {
  createPlanStore,
  PLAN_STATUSES,
  PLAN_UPDATED_EVENT,
  type PlanComment,
  type PlanCommentStatus,
  type PlanStore,
  type PlanWithContent,
} from "../plans";
import { locateHeading, locateText } from "./anchors";
import {
  canApprove,
  HINT_DISMISSED_KEY,
  type PlanChatMessage,
  plural,
  planTitle,
  proceedMessage,
  QUICK_COMMENTS,
  relativeTime,
  reviewMessage,
  SELECTION_LIMIT,
  statusLabel,
} from "./reviewText";
import "../settings/aiSettings.css";
import "./planReview.css";

export interface PlanReviewViewProps {
  projectPath: string;
  planPath: string;
  /** The plan's text when the caller has it already; the view reads it otherwise. */
  content?: string;
  /** Sends a message to the project's chat (shown text and the agent's hidden text). */
  onSendToChat: (message: PlanChatMessage) => Promise<void>;
  onOpenChat: () => void;
  store?: PlanStore;
}

type Anchor = { heading: string } | { selectedText: string } | null;

const TABS: { status: PlanCommentStatus; label: string }[] = [
  { status: "open", label: "To send" },
  { status: "sent", label: "Sent" },
  { status: "resolved", label: "Done" },
];

const NARROW_WIDTH = 760;
const errorText = (failure: unknown, fallback: string) => failureText(failure) || fallback;

// Heading renderers read the counts and the comment action from here, so
// that their identity stays fixed and the plan is not re-rendered per comment.
const HeadingContext = createContext<{ counts: Map<string, number>; onComment: (heading: string) => void }>({
  counts: new Map(),
  onComment: () => undefined,
});

function plainText(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(plainText).join("");
  if (typeof node === "object" && "props" in node) return plainText((node.props as { children?: ReactNode }).children);
  return "";
}

function headingOf(Tag: "h1" | "h2" | "h3" | "h4" | "h5" | "h6") {
  return function PlanHeading(props: Record<string, unknown>) {
    const { counts, onComment } = useContext(HeadingContext);
    const children = props.children as ReactNode;
    const text = plainText(children).trim();
    const count = counts.get(text) ?? 0;
    return (
      <div className="plan-heading" data-heading={text}>
        <Tag>{children}</Tag>
        <button
          type="button"
          className="plan-heading-comment"
          aria-label={`Comment on this section: ${text}`}
          title="Comment on this section"
          onClick={() => onComment(text)}
        >
          <MessageSquarePlus size={13} aria-hidden />
          {count > 0 && <span className="plan-count">{count}</span>}
        </button>
      </div>
    );
  };
}

const HEADINGS = {
  h1: headingOf("h1"),
  h2: headingOf("h2"),
  h3: headingOf("h3"),
  h4: headingOf("h4"),
  h5: headingOf("h5"),
  h6: headingOf("h6"),
};

/** The highlight registry of the page, where the engine has one. */
function highlights(): { set(name: string, value: unknown): void; delete(name: string): void } | null {
  const css = (globalThis as { CSS?: { highlights?: unknown } }).CSS;
  const Highlight = (globalThis as { Highlight?: new (...ranges: Range[]) => unknown }).Highlight;
  if (!css?.highlights || !Highlight) return null;
  return css.highlights as { set(name: string, value: unknown): void; delete(name: string): void };
}

function anchorOfComment(comment: PlanComment): Anchor {
  if (comment.anchor.selectedText) return { selectedText: comment.anchor.selectedText };
  if (comment.anchor.heading) return { heading: comment.anchor.heading };
  return null;
}

export function PlanReviewView(props: PlanReviewViewProps) {
  const { projectPath, planPath, onSendToChat, onOpenChat } = props;
  const store = useMemo(() => props.store ?? createPlanStore(), [props.store]);
  const [plan, setPlan] = useState<PlanWithContent | null>(null);
  const [content, setContent] = useState(props.content ?? "");
  const [loadError, setLoadError] = useState<string | null>(null);
  const [comments, setComments] = useState<PlanComment[]>([]);
  const [tab, setTab] = useState<PlanCommentStatus>("open");
  const [body, setBody] = useState("");
  const [anchor, setAnchor] = useState<Anchor>(null);
  const [activeId, setActiveId] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; body: string } | null>(null);
  const [message, setMessage] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const [sending, setSending] = useState(false);
  const [confirmBuild, setConfirmBuild] = useState(false);
  const [revisionNotice, setRevisionNotice] = useState<number | null>(null);
  const [statusNote, setStatusNote] = useState<string | null>(null);
  const [hintDismissed, setHintDismissed] = useState(() => getPersistentSetting(HINT_DISMISSED_KEY) === "1");
  const [selectionButton, setSelectionButton] = useState<{ top: number; left: number; text: string } | null>(null);
  const [narrow, setNarrow] = useState(false);
  const [panelOpen, setPanelOpen] = useState(true);
  const rootRef = useRef<HTMLDivElement>(null);
  const planRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const shownRevision = useRef<number | null>(null);
  const ranges = useRef(new Map<string, Range>());

  const title = planTitle(plan, planPath);

  const reloadComments = useCallback(async () => {
    setComments(await store.listComments(projectPath, planPath));
  }, [store, projectPath, planPath]);

  useEffect(() => {
    let live = true;
    store.readPlan(projectPath, planPath).then(
      (found) => {
        if (!live) return;
        if (!found) {
          setLoadError("This plan could not be found.");
          return;
        }
        setPlan(found);
        setContent(found.content);
        shownRevision.current = found.revision;
      },
      (failure: unknown) => live && setLoadError(errorText(failure, "This plan could not be read.")),
    );
    store.listComments(projectPath, planPath).then(
      (found) => live && setComments(found),
      (failure: unknown) =>
        live && setMessage({ kind: "error", text: errorText(failure, "Could not read the comments.") }),
    );
    return () => {
      live = false;
    };
  }, [store, projectPath, planPath]);

  useEffect(() => {
    const onUpdated = (event: Event) => {
      const updated = (event as CustomEvent<PlanWithContent>).detail;
      if (!updated || updated.planPath !== planPath) return;
      setPlan(updated);
      if (typeof updated.content === "string") setContent(updated.content);
      if (shownRevision.current !== null && updated.revision > shownRevision.current)
        setRevisionNotice(updated.revision);
      shownRevision.current = Math.max(shownRevision.current ?? 0, updated.revision);
    };
    window.addEventListener(PLAN_UPDATED_EVENT, onUpdated);
    return () => window.removeEventListener(PLAN_UPDATED_EVENT, onUpdated);
  }, [planPath]);

  useEffect(() => {
    const element = rootRef.current;
    if (!element || typeof ResizeObserver === "undefined") return undefined;
    let wasNarrow: boolean | null = null;
    const observer = new ResizeObserver(() => {
      const isNarrow = element.clientWidth < NARROW_WIDTH;
      if (isNarrow !== wasNarrow) {
        setNarrow(isNarrow);
        setPanelOpen(!isNarrow);
        wasNarrow = isNarrow;
      }
    });
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  useEffect(() => {
    if (statusNote === null) return undefined;
    const timer = setTimeout(() => setStatusNote(null), 2600);
    return () => clearTimeout(timer);
  }, [statusNote]);

  const notDone = useMemo(() => comments.filter((comment) => comment.status !== "resolved"), [comments]);
  const open = useMemo(() => comments.filter((comment) => comment.status === "open"), [comments]);
  const counts = useMemo(() => {
    const map = new Map<string, number>();
    for (const comment of notDone)
      if (comment.anchor.heading) map.set(comment.anchor.heading, (map.get(comment.anchor.heading) ?? 0) + 1);
    return map;
  }, [notDone]);

  const startComment = useCallback(
    (next: Anchor) => {
      setAnchor(next);
      setTab("open");
      if (narrow) setPanelOpen(true);
      requestAnimationFrame(() => bodyRef.current?.focus());
    },
    [narrow],
  );

  const headingContext = useMemo(
    () => ({ counts, onComment: (heading: string) => startComment({ heading }) }),
    [counts, startComment],
  );

  // Highlights: every comment that is not done, located in the rendered plan.
  useLayoutEffect(() => {
    const container = planRef.current;
    ranges.current.clear();
    if (!container) return undefined;
    for (const comment of notDone) {
      const where = anchorOfComment(comment);
      if (!where) continue;
      const range =
        "selectedText" in where ? locateText(container, where.selectedText) : locateHeading(container, where.heading);
      if (range) ranges.current.set(comment.id, range);
    }
    const registry = highlights();
    if (!registry) return undefined;
    const Highlight = (globalThis as unknown as { Highlight: new (...ranges: Range[]) => unknown }).Highlight;
    const others = [...ranges.current].filter(([id]) => id !== activeId).map(([, range]) => range);
    const active = activeId ? ranges.current.get(activeId) : undefined;
    registry.set("plan-comment", new Highlight(...others));
    registry.set("plan-comment-active", new Highlight(...(active ? [active] : [])));
    return () => {
      registry.delete("plan-comment");
      registry.delete("plan-comment-active");
    };
  }, [notDone, activeId, content]);

  const showComment = (comment: PlanComment) => {
    setActiveId(comment.id);
    const range = ranges.current.get(comment.id);
    const scroller = planRef.current?.parentElement;
    if (!range || !scroller) return;
    const top = range.getBoundingClientRect().top - scroller.getBoundingClientRect().top;
    scroller.scrollTo({ top: scroller.scrollTop + top - scroller.clientHeight / 3, behavior: "smooth" });
  };

  const onPlanMouseUp = () => {
    const selection = window.getSelection();
    const container = planRef.current;
    const root = rootRef.current;
    if (!selection || selection.isCollapsed || !container || !root || selection.rangeCount === 0) {
      setSelectionButton(null);
      return;
    }
    const range = selection.getRangeAt(0);
    if (!container.contains(range.commonAncestorContainer)) return;
    const text = selection.toString().trim();
    if (!text) return;
    const rect = range.getBoundingClientRect();
    const rootRect = root.getBoundingClientRect();
    setSelectionButton({
      top: rect.bottom - rootRect.top + 4,
      left: rect.left - rootRect.left,
      text: text.slice(0, SELECTION_LIMIT),
    });
  };

  const addComment = async () => {
    const text = body.trim();
    if (!text) return;
    try {
      await store.addComment(projectPath, planPath, {
        body: text,
        ...(anchor && "heading" in anchor ? { heading: anchor.heading } : {}),
        ...(anchor && "selectedText" in anchor ? { selectedText: anchor.selectedText } : {}),
      });
      setBody("");
      setAnchor(null);
      setMessage(null);
      await reloadComments();
      setTab("open");
    } catch (failure) {
      setMessage({ kind: "error", text: errorText(failure, "Could not save the comment.") });
    }
  };

  const changeComment = async (id: string, changes: { body?: string; status?: PlanCommentStatus }) => {
    try {
      await store.updateComment(projectPath, planPath, id, changes);
      await reloadComments();
    } catch (failure) {
      setMessage({ kind: "error", text: errorText(failure, "Could not save the comment.") });
    }
  };

  const deleteComment = async (id: string) => {
    try {
      await store.deleteComment(projectPath, planPath, id);
      await reloadComments();
    } catch (failure) {
      setMessage({ kind: "error", text: errorText(failure, "Could not delete the comment.") });
    }
  };

  const askForChanges = async () => {
    if (open.length === 0) return;
    setSending(true);
    try {
      await onSendToChat(reviewMessage(planPath, title, open));
      await store.markCommentsSent(
        projectPath,
        planPath,
        open.map((comment) => comment.id),
      );
      await reloadComments();
      setTab("sent");
      setConfirmBuild(false);
      setMessage({ kind: "ok", text: "Sent. The agent will update the plan and reply in the chat." });
      onOpenChat();
    } catch (failure) {
      setMessage({ kind: "error", text: errorText(failure, "Could not send the comments.") });
    } finally {
      setSending(false);
    }
  };

  const build = async (confirmed: boolean) => {
    if (open.length > 0 && !confirmed) {
      setConfirmBuild(true);
      return;
    }
    setConfirmBuild(false);
    try {
      const updated = await store.updatePlan(projectPath, planPath, { status: "in_progress" }).catch(() => null);
      if (updated) setPlan(updated);
      await onSendToChat(proceedMessage(plan, planPath, title));
      onOpenChat();
    } catch (failure) {
      console.warn("[PlanReview] Could not start building:", failureText(failure));
      setMessage({ kind: "error", text: "Could not start building." });
    }
  };

  const changeStatus = async (status: string) => {
    try {
      const updated = await store.updatePlan(projectPath, planPath, { status });
      if (updated) setPlan(updated);
      setStatusNote(`Marked as “${statusLabel(status)}”.`);
    } catch (failure) {
      setMessage({ kind: "error", text: errorText(failure, "Could not change the status.") });
    }
  };

  const dismissHint = () => {
    setHintDismissed(true);
    setPersistentSetting(HINT_DISMISSED_KEY, "1").catch(() => undefined);
  };

  const addOnShortcut = (event: KeyboardEvent, run: () => void, cancel?: () => void) => {
    if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      run();
    } else if (event.key === "Escape" && cancel) {
      event.preventDefault();
      cancel();
    }
  };

  const tabCount = (status: PlanCommentStatus) => comments.filter((comment) => comment.status === status).length;
  const shown = comments.filter((comment) => comment.status === tab);
  const planUpdated = plan ? Date.parse(plan.updatedAt) : Number.NaN;

  const commentItem = (comment: PlanComment) => {
    const isEditing = editing?.id === comment.id;
    return (
      <li
        key={comment.id}
        className={`plan-comment${comment.id === activeId ? " active" : ""}`}
        aria-current={comment.id === activeId ? "true" : undefined}
      >
        <button type="button" className="plan-comment-main" onClick={() => showComment(comment)}>
          {comment.anchor.heading && <span className="plan-comment-anchor">§ {comment.anchor.heading}</span>}
          {comment.anchor.selectedText && (
            <span className="plan-comment-anchor quoted">“{comment.anchor.selectedText}”</span>
          )}
          {!isEditing && <span className="plan-comment-body">{comment.body}</span>}
          <span className="plan-comment-time">{relativeTime(comment.updatedAt)}</span>
        </button>
        {isEditing && (
          <div className="plan-comment-edit">
            <textarea
              className="ai-input"
              aria-label="Edit comment"
              value={editing.body}
              autoFocus
              onChange={(event) => setEditing({ id: comment.id, body: event.target.value })}
              onKeyDown={(event) =>
                addOnShortcut(
                  event,
                  () => {
                    if (editing.body.trim())
                      void changeComment(comment.id, { body: editing.body.trim() }).then(() => setEditing(null));
                  },
                  () => setEditing(null),
                )
              }
            />
            <div className="plan-row">
              <button
                type="button"
                className="primary"
                disabled={!editing.body.trim()}
                onClick={() =>
                  void changeComment(comment.id, { body: editing.body.trim() }).then(() => setEditing(null))
                }
              >
                Save
              </button>
              <button type="button" onClick={() => setEditing(null)}>
                Cancel
              </button>
            </div>
          </div>
        )}
        {comment.status === "sent" && Number.isFinite(planUpdated) && planUpdated > Date.parse(comment.updatedAt) && (
          <p className="plan-comment-note">
            The plan was updated after you sent this. Check the change, then mark it done or send it again.
          </p>
        )}
        {!isEditing && (
          <div className="plan-row">
            {comment.status === "open" && (
              <>
                <button type="button" onClick={() => setEditing({ id: comment.id, body: comment.body })}>
                  Edit
                </button>
                <button type="button" onClick={() => void deleteComment(comment.id)}>
                  Delete
                </button>
                <button type="button" onClick={() => void changeComment(comment.id, { status: "resolved" })}>
                  Done
                </button>
              </>
            )}
            {comment.status === "sent" && (
              <>
                <button
                  type="button"
                  title="Move back to 'To send' so you can send it again"
                  onClick={() => void changeComment(comment.id, { status: "open" })}
                >
                  Not fixed
                </button>
                <button type="button" onClick={() => void changeComment(comment.id, { status: "resolved" })}>
                  Done
                </button>
              </>
            )}
            {comment.status === "resolved" && (
              <button type="button" onClick={() => void changeComment(comment.id, { status: "open" })}>
                Reopen
              </button>
            )}
          </div>
        )}
      </li>
    );
  };

  return (
    <div className={`plan-review${narrow ? " narrow" : ""}`} ref={rootRef} data-testid="plan-review">
      <header className="plan-review-header">
        <div className="plan-review-title">
          <h1>{title}</h1>
          <p className="section-text">
            {statusLabel(plan?.status)}
            {plan && ` · Version ${plan.revision} · updated ${relativeTime(plan.updatedAt)}`}
          </p>
        </div>
        <div className="plan-row">
          <label className="plan-status">
            <span className="visually-hidden">Plan status</span>
            <select
              className="ai-input"
              value={plan?.status ?? "draft"}
              onChange={(event) => void changeStatus(event.target.value)}
              disabled={!plan}
            >
              {PLAN_STATUSES.map((status) => (
                <option key={status} value={status}>
                  {statusLabel(status)}
                </option>
              ))}
            </select>
          </label>
          {canApprove(plan?.status) && (
            <button type="button" className="primary" onClick={() => void build(false)} disabled={!plan}>
              <Check size={14} aria-hidden /> Approve &amp; build
            </button>
          )}
          {narrow && (
            <button
              type="button"
              className="icon-button"
              aria-label={panelOpen ? "Hide comments" : "Show comments"}
              aria-expanded={panelOpen}
              onClick={() => setPanelOpen(!panelOpen)}
            >
              {panelOpen ? <PanelRightClose size={16} aria-hidden /> : <PanelRightOpen size={16} aria-hidden />}
            </button>
          )}
        </div>
      </header>
      {statusNote && (
        <p className="ai-notice ok" role="status">
          {statusNote}
        </p>
      )}
      {revisionNotice !== null && (
        <div className="ai-notice ok plan-row" role="status">
          <span>
            The agent updated this plan to version {revisionNotice}. Check the changes, then mark your sent comments
            done.
          </span>
          <button type="button" className="icon-button" aria-label="Dismiss" onClick={() => setRevisionNotice(null)}>
            <X size={14} aria-hidden />
          </button>
        </div>
      )}
      {confirmBuild && (
        <div className="ai-notice error plan-confirm" role="alertdialog" aria-label="Unsent comments">
          <span>
            You have {plural(open.length, "comment")} not sent yet. They will be ignored if you start building now.
          </span>
          <div className="plan-row">
            <button type="button" className="primary" onClick={() => void askForChanges()}>
              Send comments instead
            </button>
            <button type="button" onClick={() => void build(true)}>
              Build anyway
            </button>
          </div>
        </div>
      )}
      {!hintDismissed && (
        <div className="plan-hint" role="note">
          <ol>
            <li>Read the plan</li>
            <li>Highlight anything you want changed and add a comment</li>
            <li>Ask for changes, or approve to start building</li>
          </ol>
          <button type="button" onClick={dismissHint}>
            Got it
          </button>
        </div>
      )}
      <div className="plan-review-body">
        <div className="plan-review-document" onMouseUp={onPlanMouseUp}>
          {loadError ? (
            <p className="ai-notice error" role="alert">
              {loadError}
            </p>
          ) : (
            <div ref={planRef} className="plan-document">
              <HeadingContext.Provider value={headingContext}>
                <Markdown text={content} components={HEADINGS} />
              </HeadingContext.Provider>
            </div>
          )}
        </div>
        {(!narrow || panelOpen) && (
          <aside className="plan-comments" aria-label="Comments">
            <div className="plan-tabs" role="tablist" aria-label="Comments by status">
              {TABS.map((entry) => {
                const count = tabCount(entry.status);
                return (
                  <button
                    key={entry.status}
                    type="button"
                    role="tab"
                    aria-selected={tab === entry.status}
                    className={tab === entry.status ? "selected" : ""}
                    onClick={() => setTab(entry.status)}
                  >
                    {entry.label}
                    {count > 0 && ` ${count}`}
                  </button>
                );
              })}
            </div>
            <div role="tabpanel" className="plan-tab-panel">
              {shown.length === 0 ? (
                <p className="section-text">
                  {tab === "open" ? "No comments to send." : tab === "sent" ? "Nothing sent yet." : "Nothing done yet."}
                </p>
              ) : (
                <ul className="plan-comment-list">{shown.map(commentItem)}</ul>
              )}
            </div>
            <div className="plan-composer">
              {anchor && (
                <div className="plan-anchor-chip">
                  <span>{"heading" in anchor ? `§ ${anchor.heading}` : `“${anchor.selectedText}”`}</span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label="Comment on the whole plan instead"
                    title="Comment on the whole plan instead"
                    onClick={() => setAnchor(null)}
                  >
                    <X size={12} aria-hidden />
                  </button>
                </div>
              )}
              <textarea
                ref={bodyRef}
                className="ai-input"
                aria-label="Comment"
                value={body}
                placeholder={
                  anchor ? "What should change here?" : "Comment on the whole plan, or highlight a part of it first…"
                }
                onChange={(event) => setBody(event.target.value)}
                onKeyDown={(event) => addOnShortcut(event, () => void addComment())}
              />
              <div className="plan-quick">
                {QUICK_COMMENTS.map((quick) => (
                  <button
                    key={quick}
                    type="button"
                    onClick={() => setBody((current) => (current.trim() ? `${current.trimEnd()} ${quick}` : quick))}
                  >
                    {quick}
                  </button>
                ))}
              </div>
              <div className="plan-row">
                <button type="button" onClick={() => void addComment()} disabled={body.trim() === ""}>
                  Add comment
                </button>
                <span className="section-text">⌘ Enter to add</span>
              </div>
              <button
                type="button"
                className="primary plan-send"
                disabled={open.length === 0 || sending}
                onClick={() => void askForChanges()}
              >
                {sending ? "Sending…" : `Ask for changes${open.length > 0 ? ` · ${open.length}` : ""}`}
              </button>
              {message && (
                <p className={`ai-notice ${message.kind}`} role={message.kind === "error" ? "alert" : "status"}>
                  {message.text}
                </p>
              )}
            </div>
          </aside>
        )}
      </div>
      {selectionButton && (
        <button
          type="button"
          className="plan-selection-comment primary"
          style={{ top: selectionButton.top, left: selectionButton.left }}
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            startComment({ selectedText: selectionButton.text });
            setSelectionButton(null);
            window.getSelection()?.removeAllRanges();
          }}
        >
          Comment
        </button>
      )}
    </div>
  );
}
