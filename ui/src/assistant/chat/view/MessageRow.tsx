// One entry of the conversation: the user's message (with its attachments),
// an answer in Markdown, or one activity of the agent (a tool call with its
// result, reasoning, steering, commentary or a status).

import { AlertTriangle, Brain, ChevronRight, FileText, History, ListChecks, Terminal, Wrench } from "lucide-react";
import { memo, useState } from "react";
import { Markdown } from "../../../components/Markdown";
import type { SessionMessage } from "../../sessions/types";
import { MessageCaption } from "../composer";
import { activityKind, isInterruptionMessage, planResultOf, toolSubject, type PlanResult } from "./rows";

export interface MessageRowActions {
  /** Rolls the chat back to this message; absent while a turn runs. */
  onRollback?: (message: SessionMessage) => void;
  onOpenPlan?: (plan: PlanResult) => void;
  /** The short label of a tool, for its activity row. */
  toolLabel: (tool: string) => string;
}

const listOf = (value: unknown): Record<string, unknown>[] =>
  Array.isArray(value)
    ? value.filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null)
    : [];
const text = (value: unknown) => (typeof value === "string" ? value : "");

function Attachments({ metadata }: { metadata: Record<string, unknown> }) {
  const images = listOf(metadata.attachedImages);
  const documents = listOf(metadata.attachedDocuments);
  const files = listOf(metadata.attachedFileReferences);
  const code = listOf(metadata.attachedCodeContexts);
  if (images.length + documents.length + files.length + code.length === 0) return null;
  return (
    <ul className="chat-attachments" aria-label="Attachments">
      {images.map((image, index) => (
        <li key={`image-${index}`} className="chat-attachment image">
          {text(image.previewDataUrl).startsWith("data:image/") ? (
            <img src={text(image.previewDataUrl)} alt={text(image.name) || "Attached image"} />
          ) : (
            <span>{text(image.name) || "Image"}</span>
          )}
        </li>
      ))}
      {documents.map((document, index) => (
        <li key={`document-${index}`} className="chat-attachment">
          <FileText size={13} aria-hidden /> {text(document.name)}
        </li>
      ))}
      {files.map((file, index) => (
        <li key={`file-${index}`} className="chat-attachment">
          <FileText size={13} aria-hidden /> {text(file.path)}
        </li>
      ))}
      {code.map((context, index) => (
        <li key={`code-${index}`} className="chat-attachment">
          <FileText size={13} aria-hidden /> {text(context.file)}
          {typeof context.startLine === "number"
            ? `:${context.startLine}-${String(context.endLine ?? context.startLine)}`
            : ""}
        </li>
      ))}
    </ul>
  );
}

function UserMessage({
  message,
  onRollback,
}: {
  message: SessionMessage;
  onRollback?: (message: SessionMessage) => void;
}) {
  return (
    <div className="chat-message user" data-role="user">
      <div className="chat-bubble">
        <p className="chat-user-text">{message.content}</p>
        <Attachments metadata={message.metadata ?? {}} />
      </div>
      {onRollback && (
        <button
          type="button"
          className="chat-icon-button chat-rollback"
          aria-label="Roll back to this message"
          title="Roll back to this message"
          onClick={() => onRollback(message)}
        >
          <History size={13} aria-hidden />
        </button>
      )}
    </div>
  );
}

function AssistantMessage({
  message,
  onOpenPlan,
}: {
  message: SessionMessage;
  onOpenPlan?: (plan: PlanResult) => void;
}) {
  const plan = planResultOf(message);
  const interrupted = isInterruptionMessage(message);
  return (
    <div className={`chat-message assistant${interrupted ? " interrupted" : ""}`} data-role="assistant">
      {interrupted && <AlertTriangle size={14} className="chat-interrupted-icon" aria-hidden />}
      <Markdown text={message.content} />
      {plan && (
        <div className="chat-plan" role="group" aria-label="Project plan">
          <ListChecks size={15} aria-hidden />
          <div className="chat-plan-text">
            <strong>{plan.title}</strong>
            <span className="chat-muted">
              {plan.kind === "updated" ? "Plan updated" : "Plan created"} · {plan.status}
            </span>
          </div>
          {onOpenPlan && (
            <button type="button" className="chat-button" onClick={() => onOpenPlan(plan)}>
              Review plan
            </button>
          )}
        </div>
      )}
    </div>
  );
}

function Counts({ metadata }: { metadata: Record<string, unknown> }) {
  const added = metadata.linesAdded;
  const deleted = metadata.linesDeleted;
  if (typeof added !== "number" && typeof deleted !== "number") return null;
  return (
    <span
      className="chat-counts"
      aria-label={`${Number(added ?? 0)} lines added, ${Number(deleted ?? 0)} lines removed`}
    >
      <span className="turn-added">+{Number(added ?? 0)}</span>{" "}
      <span className="turn-deleted">−{Number(deleted ?? 0)}</span>
    </span>
  );
}

function ToolActivity({ message, toolLabel }: { message: SessionMessage; toolLabel: (tool: string) => string }) {
  const metadata = message.metadata ?? {};
  const tool = text(metadata.tool) || "tool";
  const subject = toolSubject(metadata.args);
  const result = text(metadata.detail) || text(metadata.result);
  const state = text(metadata.approvalStatus) || text(metadata.status);
  const Icon = tool === "run_command" ? Terminal : Wrench;
  return (
    <details className="chat-activity tool" data-tool={tool}>
      <summary>
        <ChevronRight size={12} className="chat-disclosure" aria-hidden />
        <Icon size={13} aria-hidden />
        <span className="chat-activity-label">{toolLabel(tool)}</span>
        {subject && <code className="chat-activity-subject">{subject}</code>}
        <Counts metadata={metadata} />
        {state && <span className="chat-activity-state">{state}</span>}
        {!result && <span className="chat-muted">…</span>}
      </summary>
      {result ? <pre className="chat-activity-result">{result}</pre> : <p className="chat-muted">No result yet.</p>}
    </details>
  );
}

function Reasoning({ message }: { message: SessionMessage }) {
  const [open, setOpen] = useState(false);
  return (
    <details className="chat-activity reasoning" open={open} onToggle={(event) => setOpen(event.currentTarget.open)}>
      <summary>
        <ChevronRight size={12} className="chat-disclosure" aria-hidden />
        <Brain size={13} aria-hidden />
        <span className="chat-activity-label">Reasoning</span>
      </summary>
      {open && <p className="chat-reasoning-text">{message.content}</p>}
    </details>
  );
}

function Activity({ message, toolLabel }: { message: SessionMessage; toolLabel: (tool: string) => string }) {
  switch (activityKind(message)) {
    case "tool":
      return <ToolActivity message={message} toolLabel={toolLabel} />;
    case "reasoning":
      return <Reasoning message={message} />;
    case "steer":
      return (
        <div className="chat-message user steer" data-role="steer">
          <div className="chat-bubble">
            <p className="chat-user-text">{message.content}</p>
            <Attachments metadata={message.metadata ?? {}} />
          </div>
          <MessageCaption message={message} />
        </div>
      );
    case "commentary":
      return (
        <div className="chat-activity commentary">
          <Markdown text={message.content} />
        </div>
      );
    case "status":
      return <p className="chat-activity status">{message.content}</p>;
  }
}

export const MessageRow = memo(function MessageRow({
  message,
  actions,
}: {
  message: SessionMessage;
  actions: MessageRowActions;
}) {
  if (message.role === "user") return <UserMessage message={message} onRollback={actions.onRollback} />;
  if (message.role === "assistant") return <AssistantMessage message={message} onOpenPlan={actions.onOpenPlan} />;
  return <Activity message={message} toolLabel={actions.toolLabel} />;
});
