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
  useSyncExternalStore,
} from "react";
import { Markdown } from "../../components/Markdown";
import { createPlanStore, PLAN_STATUSES, type PlanComment, type PlanCommentStatus, type PlanStore } from "../plans";
import { locateHeading, locateText } from "./anchors";
import {
  type Anchor,
  anchorOfComment,
  createPlanReviewModel,
  headingCounts,
  notDoneComments,
  openComments,
} from "./planReviewModel";
import {
  canApprove,
  type PlanChatMessage,
  plural,
  planTitle,
  QUICK_COMMENTS,
  relativeTime,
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

const TABS: { status: PlanCommentStatus; label: string }[] = [
  { status: "open", label: "To send" },
  { status: "sent", label: "Sent" },
  { status: "resolved", label: "Done" },
];

const NARROW_WIDTH = 760;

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

export function PlanReviewView(props: PlanReviewViewProps) {
  const { projectPath, planPath, onSendToChat, onOpenChat } = props;
  const store = useMemo(() => props.store ?? createPlanStore(), [props.store]);
  const [initialContent] = useState(props.content);
  const model = useMemo(
    () => createPlanReviewModel({ projectPath, planPath, content: initialContent, store }),
    [projectPath, planPath, initialContent, store],
  );
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const { plan, content, loadError, comments, tab, body, anchor, activeId, editing, message, sending } = state;
  const [selectionButton, setSelectionButton] = useState<{ top: number; left: number; text: string } | null>(null);
  const [narrow, setNarrow] = useState(false);
  const [panelOpen, setPanelOpen] = useState(true);
  const rootRef = useRef<HTMLDivElement>(null);
  const planRef = useRef<HTMLDivElement>(null);
  const bodyRef = useRef<HTMLTextAreaElement>(null);
  const ranges = useRef(new Map<string, Range>());
  const chat = useMemo(() => ({ send: onSendToChat, open: onOpenChat }), [onSendToChat, onOpenChat]);

  const title = planTitle(plan, planPath);

  useEffect(() => model.start(), [model]);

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

  const notDone = useMemo(() => notDoneComments(comments), [comments]);
  const open = useMemo(() => openComments(comments), [comments]);
  const counts = useMemo(() => headingCounts(notDone), [notDone]);

  const startComment = useCallback(
    (next: Anchor) => {
      model.startComment(next);
      if (narrow) setPanelOpen(true);
      requestAnimationFrame(() => bodyRef.current?.focus());
    },
    [model, narrow],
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
    model.setActive(comment.id);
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
              onChange={(event) => model.setEditBody(comment.id, event.target.value)}
              onKeyDown={(event) => addOnShortcut(event, () => void model.saveEdit(comment.id), model.cancelEdit)}
            />
            <div className="plan-row">
              <button
                type="button"
                className="primary"
                disabled={!editing.body.trim()}
                onClick={() => void model.saveEdit(comment.id)}
              >
                Save
              </button>
              <button type="button" onClick={model.cancelEdit}>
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
                <button type="button" onClick={() => model.startEdit(comment)}>
                  Edit
                </button>
                <button type="button" onClick={() => void model.deleteComment(comment.id)}>
                  Delete
                </button>
                <button type="button" onClick={() => void model.changeComment(comment.id, { status: "resolved" })}>
                  Done
                </button>
              </>
            )}
            {comment.status === "sent" && (
              <>
                <button
                  type="button"
                  title="Move back to 'To send' so you can send it again"
                  onClick={() => void model.changeComment(comment.id, { status: "open" })}
                >
                  Not fixed
                </button>
                <button type="button" onClick={() => void model.changeComment(comment.id, { status: "resolved" })}>
                  Done
                </button>
              </>
            )}
            {comment.status === "resolved" && (
              <button type="button" onClick={() => void model.changeComment(comment.id, { status: "open" })}>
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
              onChange={(event) => void model.changeStatus(event.target.value)}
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
            <button type="button" className="primary" onClick={() => void model.build(false, chat)} disabled={!plan}>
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
      {state.statusNote && (
        <p className="ai-notice ok" role="status">
          {state.statusNote}
        </p>
      )}
      {state.revisionNotice !== null && (
        <div className="ai-notice ok plan-row" role="status">
          <span>
            The agent updated this plan to version {state.revisionNotice}. Check the changes, then mark your sent
            comments done.
          </span>
          <button type="button" className="icon-button" aria-label="Dismiss" onClick={model.dismissRevisionNotice}>
            <X size={14} aria-hidden />
          </button>
        </div>
      )}
      {state.confirmBuild && (
        <div className="ai-notice error plan-confirm" role="alertdialog" aria-label="Unsent comments">
          <span>
            You have {plural(open.length, "comment")} not sent yet. They will be ignored if you start building now.
          </span>
          <div className="plan-row">
            <button type="button" className="primary" onClick={() => void model.askForChanges(chat)}>
              Send comments instead
            </button>
            <button type="button" onClick={() => void model.build(true, chat)}>
              Build anyway
            </button>
          </div>
        </div>
      )}
      {!state.hintDismissed && (
        <div className="plan-hint" role="note">
          <ol>
            <li>Read the plan</li>
            <li>Highlight anything you want changed and add a comment</li>
            <li>Ask for changes, or approve to start building</li>
          </ol>
          <button type="button" onClick={model.dismissHint}>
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
                    onClick={() => model.setTab(entry.status)}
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
                    onClick={() => model.setAnchor(null)}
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
                onChange={(event) => model.setBody(event.target.value)}
                onKeyDown={(event) => addOnShortcut(event, () => void model.addComment())}
              />
              <div className="plan-quick">
                {QUICK_COMMENTS.map((quick) => (
                  <button key={quick} type="button" onClick={() => model.addQuick(quick)}>
                    {quick}
                  </button>
                ))}
              </div>
              <div className="plan-row">
                <button type="button" onClick={() => void model.addComment()} disabled={body.trim() === ""}>
                  Add comment
                </button>
                <span className="section-text">⌘ Enter to add</span>
              </div>
              <button
                type="button"
                className="primary plan-send"
                disabled={open.length === 0 || sending}
                onClick={() => void model.askForChanges(chat)}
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
