// What the chat offers the user besides the conversation: switching to YOLO
// mode, saving project memory, and the session's background tasks.

import { Brain, Loader2, Play, RotateCw, Square, Zap } from "lucide-react";
import { useState } from "react";
import { postNotification } from "../../../frame/notifications";
import type { BackgroundTaskAnswer, VibeAgentApi } from "../types";
import { errorText } from "../../../base/errorText";

function YoloSuggestion({ api }: { api: VibeAgentApi }) {
  if (!api.yoloModeSuggestion) return null;
  return (
    // Toasts stand above a question the user is asked, as above the composer.
    <section className="chat-offer" role="group" aria-label="Permission mode suggestion" data-keep-clear="">
      <Zap size={15} aria-hidden />
      <p className="chat-offer-text">
        The agent is asking before every edit and command. Let it work without asking in YOLO mode?
      </p>
      <div className="chat-offer-actions">
        <button type="button" className="chat-button" onClick={api.dismissYoloModeSuggestion}>
          Not now
        </button>
        <button type="button" className="chat-button primary" onClick={() => void api.switchToYoloMode()}>
          Switch to YOLO
        </button>
      </div>
    </section>
  );
}

/** What a queued turn waits for: the count alone reads as a task that never starts. */
const QUEUED_EXPLAINED =
  "Finished turns that change files are kept, and every third one is summarised into project memory.";

function ProjectMemoryOffer({ api }: { api: VibeAgentApi }) {
  const flow = api.projectMemoryFlow;
  if (!flow || flow.phase === "skipped") return null;
  const busy = flow.phase === "saving";
  return (
    <section className="chat-offer" role="group" aria-label="Project memory" data-phase={flow.phase} data-keep-clear="">
      {busy ? <Loader2 size={15} className="chat-spin" aria-hidden /> : <Brain size={15} aria-hidden />}
      <p className="chat-offer-text" role="status">
        {flow.message}
        {flow.phase === "queued" && <span className="chat-muted"> {QUEUED_EXPLAINED}</span>}
      </p>
      {(flow.phase === "awaiting-consent" || flow.phase === "error") && (
        <div className="chat-offer-actions">
          <button type="button" className="chat-button" onClick={() => void api.rejectProjectMemory()}>
            Dismiss
          </button>
          <button type="button" className="chat-button primary" onClick={() => void api.approveProjectMemory()}>
            {flow.phase === "error" ? "Retry" : "Save to project memory"}
          </button>
        </div>
      )}
    </section>
  );
}

type TaskView = { id: string; command: string; description?: string; status: string };

function BackgroundTasks({ api }: { api: VibeAgentApi }) {
  const [open, setOpen] = useState(false);
  const [busy, setBusy] = useState<string | null>(null);
  const tasks = api.sessionBackgroundTasks as TaskView[];
  if (tasks.length === 0) return null;
  const running = tasks.filter((task) => task.status === "running").length;
  const act = (id: string, operation: (id: string) => Promise<BackgroundTaskAnswer>, title: string) => {
    setBusy(id);
    operation(id)
      .then(
        (answer) => {
          if (!answer.ok) postNotification({ kind: "error", title, body: answer.error ?? "" });
        },
        (failure) =>
          postNotification({
            kind: "error",
            title,
            body: errorText(failure),
          }),
      )
      .finally(() => setBusy(null));
  };
  return (
    <section className="chat-tasks" aria-label="Background tasks" data-tour="ws-background-tasks">
      <button type="button" className="chat-tasks-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
        <Play size={12} aria-hidden />
        {tasks.length === 1 ? "1 background task" : `${tasks.length} background tasks`}
        {running > 0 && <span className="chat-muted"> · {running} running</span>}
      </button>
      {open && (
        <ul className="chat-task-list">
          {tasks.map((task) => (
            <li key={task.id} className="chat-task" data-status={task.status}>
              <code className="chat-task-command" title={task.description || task.command}>
                {task.command}
              </code>
              <span className="chat-task-status">{task.status}</span>
              {task.status === "running" ? (
                <button
                  type="button"
                  className="chat-icon-button"
                  aria-label={`Stop ${task.command}`}
                  title="Stop"
                  disabled={busy === task.id}
                  onClick={() => act(task.id, api.stopBackgroundTask, "Stop background task")}
                >
                  <Square size={12} aria-hidden />
                </button>
              ) : (
                <button
                  type="button"
                  className="chat-icon-button"
                  aria-label={`Run ${task.command} again`}
                  title="Run again"
                  disabled={busy === task.id}
                  onClick={() => act(task.id, api.rerunBackgroundTask, "Run background task again")}
                >
                  <RotateCw size={12} aria-hidden />
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export function ChatOffers({ api }: { api: VibeAgentApi }) {
  return (
    <>
      <BackgroundTasks api={api} />
      <ProjectMemoryOffer api={api} />
      <YoloSuggestion api={api} />
    </>
  );
}
