// The chat of a project window over the window's one controller: the
// conversation (virtualised), the working status, the offers and approvals
// that wait for the user, the session's background tasks, and the composer.
// The dev right panel and the vibe view both show it.

import * as Dialog from "@radix-ui/react-dialog";
import { Square, X } from "lucide-react";
import { useCallback, useMemo, useRef, useState, type ReactNode } from "react";
import { ChoiceDialog } from "../../../components/ConfirmDialog";
import { VirtualList } from "../../../components/VirtualList";
import { postNotification } from "../../../frame/notifications";
import { useProject } from "../../../workspace";
import { TurnFileChanges } from "../../agent/fileChanges/TurnFileChanges";
import { windowFileChanges } from "../../agent/fileChanges/useAgentOrchestration";
import { PlanReviewView, type PlanChatMessage } from "../../planReview";
import type { SessionMessage } from "../../sessions/types";
import type { VibeAgentApi } from "../types";
import { ApprovalCards } from "./ApprovalCards";
import { ChatOffers } from "./ChatOffers";
import { MessageRow, type MessageRowActions } from "./MessageRow";
import { chatRows, COMPACT_NOTICES, type PlanResult } from "./rows";
import "./chatView.css";

export type ChatLayout = "vibe" | "dev";

/** Row height estimates until a row has been drawn and measured. */
const estimateOf = (message: SessionMessage | undefined) =>
  !message ? 32 : message.role === "activity" ? 30 : message.role === "user" ? 64 : 140;

export interface ChatViewProps {
  api: VibeAgentApi;
  layout: ChatLayout;
  /** The composer in place under the conversation. */
  composer?: (api: VibeAgentApi) => ReactNode;
  /** The short label of a tool for its activity row. */
  toolLabel?: (tool: string) => string;
  /** The label of the working status line. */
  statusLabel?: (status: string) => string;
  /** After a rollback to a user message: what the composer is refilled with. */
  onRefill?: (refill: unknown) => void;
}

/** Runs the compaction and says what happened unless it compacted. */
export async function compactChat(api: VibeAgentApi) {
  const answer = await api.compactContextNow();
  if (answer.status === "compacted") {
    postNotification({ kind: "info", title: "Compact chat", body: `The chat was compacted; its context is ${answer.savedPercent}% smaller.` });
    return;
  }
  postNotification({ kind: "info", title: "Compact chat", body: COMPACT_NOTICES[answer.status] });
}

const same = (text: string) => text;

export function ChatView({ api, layout, composer, toolLabel = same, statusLabel = same, onRefill }: ChatViewProps) {
  const project = useProject();
  const rows = useMemo(() => chatRows(api.messages, api.activityLog, api.isProcessing), [api.messages, api.activityLog, api.isProcessing]);
  const [plan, setPlan] = useState<PlanResult | null>(null);
  const [rollbackTarget, setRollbackTarget] = useState<SessionMessage | null>(null);
  const apiRef = useRef(api);
  apiRef.current = api;

  const actions: MessageRowActions = useMemo(
    () => ({
      toolLabel,
      onOpenPlan: project.projectPath ? setPlan : undefined,
      onRollback: api.isProcessing ? undefined : setRollbackTarget,
    }),
    [toolLabel, project.projectPath, api.isProcessing],
  );

  const rowHeight = useCallback((index: number) => {
    const row = rows[index];
    return row?.kind === "message" ? estimateOf(row.message) : 32;
  }, [rows]);
  const rowKey = useCallback((index: number) => rows[index]?.key ?? String(index), [rows]);
  const sessionId = api.currentSessionId;

  const renderRow = (index: number) => {
    const row = rows[index]!;
    if (row.kind === "working") {
      return (
        <div className="chat-working" role="status">
          <span className="chat-working-dot" aria-hidden />
          {statusLabel(api.statusMessage)}
        </div>
      );
    }
    return (
      <div className="chat-row">
        <MessageRow message={row.message} actions={actions} />
        {row.changedTurn && sessionId && (
          <TurnFileChanges
            sessionId={sessionId}
            from={row.changedTurn.from}
            to={row.changedTurn.to}
            layout={layout}
            operations={windowFileChanges}
          />
        )}
      </div>
    );
  };

  const rollBack = async (message: SessionMessage) => {
    try {
      const result = (await api.rollbackToMessage(message.id)) as { refill?: unknown; skipped?: unknown[] } | null;
      if (result?.refill) onRefill?.(result.refill);
    } catch (failure) {
      postNotification({ kind: "error", title: "Roll back", body: failure instanceof Error ? failure.message : String(failure) });
    }
  };

  const sendPlanMessage = async (message: PlanChatMessage) => {
    setPlan(null);
    await apiRef.current.executeVibe(message.text, {
      hiddenAgentMessage: message.hiddenText,
      ...(message.planReview ? { metadata: { planReview: message.planReview } } : {}),
    });
  };

  return (
    <div className={`chat-view ${layout}`} data-testid="chat-view">
      {rows.length === 0 ? (
        <div className="chat-empty">
          <p>{api.isRestoringSessions ? "Loading chats…" : "Ask the agent about this project, or give it a task."}</p>
        </div>
      ) : (
        <VirtualList
          key={sessionId ?? "none"}
          className="chat-messages"
          label="Messages"
          role="log"
          rowCount={rows.length}
          rowHeight={rowHeight}
          rowKey={rowKey}
          renderRow={renderRow}
          overscan={6}
          measured
          followEnd
        />
      )}
      <div className="chat-footer">
        <ChatOffers api={api} />
        <ApprovalCards
          approvals={api.pendingApprovals}
          projectPath={project.projectPath}
          onApprove={api.approveApproval}
          onReject={api.rejectApproval}
        />
        {composer ? composer(api) : <PlainComposer api={api} />}
      </div>
      <ChoiceDialog
        open={rollbackTarget !== null}
        title="Roll back to this message?"
        choices={[
          { label: "Cancel", value: false },
          { label: "Roll back", value: true, primary: true },
        ]}
        dismissValue={false}
        onAnswer={(confirmed) => {
          const target = rollbackTarget;
          setRollbackTarget(null);
          if (confirmed && target) void rollBack(target);
        }}
      >
        <p>The files the agent changed after this message are restored, and the later conversation is removed.</p>
      </ChoiceDialog>
      <Dialog.Root open={plan !== null} onOpenChange={(open) => !open && setPlan(null)}>
        <Dialog.Portal>
          <Dialog.Overlay className="dialog-backdrop" />
          <Dialog.Content className="chat-plan-review" aria-describedby={undefined}>
            <Dialog.Title className="visually-hidden">Plan review</Dialog.Title>
            <Dialog.Close className="chat-icon-button chat-plan-close" aria-label="Close plan review">
              <X size={15} aria-hidden />
            </Dialog.Close>
            {plan && project.projectPath && (
              <PlanReviewView
                projectPath={project.projectPath}
                planPath={plan.path}
                onSendToChat={sendPlanMessage}
                onOpenChat={() => setPlan(null)}
              />
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
}

/** The composer's place until the full composer is mounted: text, send, stop. */
function PlainComposer({ api }: { api: VibeAgentApi }) {
  const [text, setText] = useState("");
  const send = async () => {
    const message = text.trim();
    if (!message) return;
    setText("");
    if (api.isProcessing) {
      if (!(await api.queueControls.steer(message))) api.queueControls.queue(message);
    } else await api.executeVibe(message);
  };
  return (
    <form
      className="chat-plain-composer"
      onSubmit={(event) => {
        event.preventDefault();
        void send();
      }}
    >
      <textarea
        aria-label="Message"
        placeholder="Ask the agent…"
        rows={2}
        value={text}
        onChange={(event) => setText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && !event.shiftKey && !event.nativeEvent.isComposing) {
            event.preventDefault();
            void send();
          }
        }}
      />
      {api.isProcessing ? (
        <button type="button" className="chat-button" onClick={api.stopProcessing} aria-label="Stop">
          <Square size={13} aria-hidden /> Stop
        </button>
      ) : (
        <button type="submit" className="chat-button primary" disabled={!text.trim() || !api.currentSessionId}>
          Send
        </button>
      )}
    </form>
  );
}
