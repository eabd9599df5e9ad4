// The chat of a project window over the window's one controller: the
// conversation (virtualised), the working status, the offers and approvals
// that wait for the user, the session's background tasks, and the composer.
// The dev right panel and the vibe view both show it.

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { ChoiceDialog } from "../../../components/ConfirmDialog";
import { VirtualList } from "../../../components/VirtualList";
import { postNotification } from "../../../frame/notifications";
import { useProject } from "../../../workspace";
import type { ComposerRefill, RollbackResult } from "../../agent/fileChanges/rollback";
import { TurnFileChanges, type TurnChangeOperations } from "../../agent/fileChanges/TurnFileChanges";
import { windowFileChanges } from "../../agent/fileChanges/useAgentOrchestration";
import { PlanReviewView, type PlanChatMessage } from "../../planReview";
import { ErrorBoundary } from "../../../frame/ErrorBoundary";
import type { SessionMessage } from "../../sessions/types";
import {
  activityLabel,
  ChatComposer,
  composerDraft,
  InterruptedTurnBar,
  interruptedTurnOf,
  MentionPickerLayer,
  QueuePanel,
  toolLabel,
} from "../composer";
import type { VibeAgentApi } from "../types";
import { ApprovalCards } from "./ApprovalCards";
import { ChatOffers } from "./ChatOffers";
import { MessageRow, type MessageRowActions } from "./MessageRow";
import { SampleModelNotice } from "./SampleModelNotice";
import { COMPACT_NOTICES, createChatRows, type ChatRow, type PlanResult } from "./rows";
import "./chatView.css";
import { errorText } from "../../../base/errorText";
import { perfMonitor } from "../../../frame/perfMonitor";
import { onWindowEvent } from "../../../base/windowEvents";
import { OPEN_SAVED_PLAN_EVENT } from "./SavedPlans";

export type ChatLayout = "vibe" | "dev";

/** Row height estimates until a row has been drawn and measured. */
const estimateOf = (message: SessionMessage | undefined) =>
  !message ? 32 : message.role === "activity" ? 30 : message.role === "user" ? 64 : 140;

export interface ChatViewProps {
  api: VibeAgentApi;
  layout: ChatLayout;
}

// The window's handlers throw at once without a project; the card wants a failed promise it can log.
const turnChangeOperations: TurnChangeOperations = {
  loadTurnFileChanges: async (sessionId, from, to) => windowFileChanges.loadTurnFileChanges(sessionId, from, to),
  setTurnFileChange: async (change, target) => windowFileChanges.setTurnFileChange(change, target),
};

const labelOfTool = (tool: string) => toolLabel(tool) ?? tool;

export const PLAN_MESSAGE_NOT_TAKEN = "The chat did not take the message. Open a chat and try again.";

/** Puts a rolled-back user message into the window's composer: its text and the images that could be read again. */
export function refillComposer(refill: ComposerRefill) {
  const images = refill.attachedImages.flatMap((image, index) => {
    const dataUrl = image.dataUrl;
    if (typeof dataUrl !== "string" || !dataUrl.startsWith("data:image/")) return [];
    const name = typeof image.name === "string" ? image.name : `image-${index + 1}`;
    return [
      {
        id: `${name}-${index}-refill`,
        name,
        type: typeof image.type === "string" ? image.type : "image/*",
        size: typeof image.size === "number" ? image.size : 0,
        dataUrl,
        ...(typeof image.previewDataUrl === "string" ? { previewDataUrl: image.previewDataUrl } : {}),
      },
    ];
  });
  composerDraft.replace({ text: refill.text, images, files: [], contexts: [] });
}

/** Runs the compaction and says what happened unless it compacted. */
export async function compactChat(api: VibeAgentApi) {
  const answer = await api.compactContextNow();
  if (answer.status === "compacted") {
    postNotification({
      kind: "info",
      title: "Compact chat",
      body: `The chat was compacted; its context is ${answer.savedPercent}% smaller.`,
    });
    return;
  }
  postNotification({ kind: "info", title: "Compact chat", body: COMPACT_NOTICES[answer.status] });
}

/**
 * The latest value, drawn at most once per animation frame: a change after a
 * quiet frame is drawn at once, later ones in the same frame on the next.
 */
function useOncePerFrame<T>(value: T): T {
  const [shown, setShown] = useState(value);
  const pace = useRef({ latest: value, drawn: value, frame: 0 });
  useLayoutEffect(() => {
    const state = pace.current;
    state.latest = value;
    if (state.frame !== 0 || typeof requestAnimationFrame === "undefined") {
      if (state.frame === 0) setShown(value);
      return;
    }
    const next = () => {
      if (state.latest === state.drawn) {
        state.frame = 0;
        return;
      }
      state.drawn = state.latest;
      setShown(state.latest);
      state.frame = requestAnimationFrame(next);
    };
    state.drawn = value;
    setShown(value);
    state.frame = requestAnimationFrame(next);
  }, [value]);
  useEffect(
    () => () => {
      cancelAnimationFrame(pace.current.frame);
      pace.current.frame = 0;
    },
    [],
  );
  return shown;
}

interface RowContext {
  actions: MessageRowActions;
  sessionId: string | null;
  projectPath: string | null;
  layout: ChatLayout;
}

/** One row of the list; kept while its row object and the context are the same. */
const ConversationRow = memo(function ConversationRow({
  row,
  context,
}: {
  row: Extract<ChatRow, { kind: "message" }>;
  context: RowContext;
}) {
  const { actions, sessionId, projectPath, layout } = context;
  return (
    <div className="chat-row">
      <MessageRow message={row.message} actions={actions} />
      {row.changedTurn && sessionId && projectPath && (
        <TurnFileChanges
          sessionId={sessionId}
          from={row.changedTurn.from}
          to={row.changedTurn.to}
          layout={layout}
          operations={turnChangeOperations}
        />
      )}
    </div>
  );
});

/** The chat; a controller that changes faster than the screen is drawn once per frame. */
export function ChatView({ api, layout }: ChatViewProps) {
  return <PacedChatView api={useOncePerFrame(api)} layout={layout} />;
}

const PacedChatView = memo(function PacedChatView({ api, layout }: ChatViewProps) {
  const project = useProject();
  const [rowsOf] = useState(createChatRows);
  const rows = useMemo(() => {
    const timing = perfMonitor.mark("vibeChat.buildRenderBlocks");
    const built = rowsOf(api.messages, api.activityLog, api.isProcessing);
    timing.end({ rows: built.length });
    return built;
  }, [rowsOf, api.messages, api.activityLog, api.isProcessing]);
  const interrupted = useMemo(() => interruptedTurnOf(api.messages), [api.messages]);
  const [plan, setPlan] = useState<PlanResult | null>(null);
  const [rollbackTarget, setRollbackTarget] = useState<SessionMessage | null>(null);
  const [pickerLayer, setPickerLayer] = useState<HTMLDivElement | null>(null);
  useEffect(
    () =>
      onWindowEvent(OPEN_SAVED_PLAN_EVENT, (saved) =>
        setPlan({ title: saved.title, path: saved.path, status: saved.status, kind: "saved" }),
      ),
    [],
  );

  const sessionId = api.currentSessionId;
  const context: RowContext = useMemo(
    () => ({
      actions: {
        toolLabel: labelOfTool,
        onOpenPlan: project.projectPath ? setPlan : undefined,
        onRollback: api.isProcessing ? undefined : setRollbackTarget,
      },
      sessionId,
      projectPath: project.projectPath,
      layout,
    }),
    [project.projectPath, api.isProcessing, sessionId, layout],
  );

  const rowHeight = useCallback(
    (index: number) => {
      const row = rows[index];
      return row?.kind === "message" ? estimateOf(row.message) : 32;
    },
    [rows],
  );
  const rowKey = useCallback((index: number) => rows[index]?.key ?? String(index), [rows]);

  const renderRow = (index: number) => {
    const row = rows[index]!;
    if (row.kind === "working") {
      return (
        <div className="chat-working" role="status">
          <span className="chat-working-dot" aria-hidden />
          {activityLabel(api.statusMessage)}
        </div>
      );
    }
    return <ConversationRow row={row} context={context} />;
  };

  const rollBack = async (message: SessionMessage) => {
    try {
      const result = (await api.rollbackToMessage(message.id)) as RollbackResult | null;
      if (result?.refill) refillComposer(result.refill);
    } catch (failure) {
      postNotification({
        kind: "error",
        title: "Roll back",
        body: errorText(failure),
      });
    }
  };

  // Settles once the chat took the message, not when the agent's turn ends: the review marks its
  // comments sent then. A message the chat did not take fails, so they stay to send.
  const sendPlanMessage = (message: PlanChatMessage) =>
    new Promise<void>((accepted, refused) => {
      setPlan(null);
      let taken = false;
      api
        .executeVibe(
          message.text,
          {
            hiddenAgentMessage: message.hiddenText,
            ...(message.planReview ? { metadata: { planReview: message.planReview } } : {}),
          },
          () => {
            taken = true;
            accepted();
          },
        )
        .then(
          () => {
            if (!taken) refused(new Error(PLAN_MESSAGE_NOT_TAKEN));
          },
          (failure: unknown) => {
            if (!taken) refused(failure);
          },
        );
    });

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
      <div className="chat-popover-layer" ref={setPickerLayer} />
      <div className="chat-footer">
        <SampleModelNotice model={api.selectedModel} />
        <ChatOffers api={api} />
        <ApprovalCards
          // A room task's agent asks here too: the room panel has no approval cards of its own.
          approvals={collaborationApprovals(api)}
          projectPath={project.projectPath}
          onApprove={api.approveApproval}
          onReject={api.rejectApproval}
        />
        {interrupted && !api.isProcessing && api.pendingApprovals.length === 0 && (
          <InterruptedTurnBar
            key={interrupted.id}
            api={api}
            messageId={interrupted.id}
            canRetry={interrupted.role === "assistant"}
          />
        )}
        <QueuePanel api={api} />
        <MentionPickerLayer.Provider value={pickerLayer}>
          <ChatComposer api={api} disabled={!api.currentSessionId || !project.projectPath} />
        </MentionPickerLayer.Provider>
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
              <ErrorBoundary label="Plan" resetKey={plan.path}>
                <PlanReviewView
                  projectPath={project.projectPath}
                  planPath={plan.path}
                  onSendToChat={sendPlanMessage}
                  onOpenChat={() => setPlan(null)}
                />
              </ErrorBoundary>
            )}
          </Dialog.Content>
        </Dialog.Portal>
      </Dialog.Root>
    </div>
  );
});

/** The session's approvals, then those of a room task running on this device. */
function collaborationApprovals(api: Pick<VibeAgentApi, "pendingApprovals" | "collaborationPendingApprovals">) {
  const room = api.collaborationPendingApprovals;
  return room.length === 0 ? api.pendingApprovals : [...api.pendingApprovals, ...room];
}
