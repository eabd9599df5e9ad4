// The checks an answer passes before the user sees it: protocol, verification
// of changed files, the checklist's and the plan's status, steering and
// background work that arrived meanwhile; then the answer is recorded, shown,
// and a run that changed files is handed to project memory.

import { setRendererPhase } from "../../frame/health";
import { errorText } from "../../base/errorText";
import { createImplementationMemory } from "../memory";
import { randomBase36 } from "../storage/storeSupport";
import type { AgentCore, GateAnswer, ImplementationRunRecord, PellaroAgentOptions } from "./agentCore";
import { checkFinalAnswerProtocol, type AgentResponseStateMachine } from "./protocol";
import { deliverSteering } from "./steering";
import { checkFinalAnswerBackground, cleanBackgroundIds, deliverFinishedBackgroundTasks } from "./terminalTools";
import { backgroundHost } from "./toolHosts";
import { cutMiddle } from "./tools";
import {
  admitsOpenWork,
  admitsUnverified,
  checklistStatusMessage,
  hasUntickedLine,
  planStatusMessage,
  stepCapAnswer,
  verifyBeforeFinishing,
} from "./turnRules";

export async function finalAnswerGate(
  core: AgentCore,
  machine: AgentResponseStateMachine,
  answer: GateAnswer,
): Promise<"done" | "continue"> {
  setRendererPhase("agent:validating-final-answer");
  const content = answer.content;
  const tasks = core.tasks;

  // 1-2. An answer that only announces a step, or that carries tool syntax.
  const protocol = checkFinalAnswerProtocol(machine, content, {
    source: answer.source,
    runToolCalls: core.runToolCallCount(),
    tools: core.knownToolNames(),
  });
  if (protocol) {
    core.applyProtocolOutcome(protocol);
    return "continue";
  }

  // 3. Verify before finishing.
  if (
    core.changedSinceCheck() &&
    (core.toolPermitted("run_command") || core.toolPermitted("read_file")) &&
    !admitsUnverified(content) &&
    core.nudgeOnce("verify")
  ) {
    machine.transition("repairing-protocol");
    core.recordAnswer(cutMiddle(content, 2000), answer);
    core.append("user", verifyBeforeFinishing());
    core.status("Checking the changes before finishing...", "agent-verify-before-finish");
    return "continue";
  }

  // 4. Checklist status.
  if (
    hasUntickedLine(tasks.checklist) &&
    core.checklistUpdatedThisTask() &&
    !admitsOpenWork(content) &&
    core.nudgeOnce("checklist-status")
  ) {
    machine.transition("repairing-protocol");
    core.recordAnswer(cutMiddle(content, 2000), answer);
    core.append("user", checklistStatusMessage(tasks.checklist!));
    core.status("Ticking off finished steps...", "agent-checklist-status");
    return "continue";
  }

  // 5. Plan status.
  if (
    tasks.activePlan?.status === "in_progress" &&
    !core.planUpdatedThisTask() &&
    core.runFacts().changedFiles.size > 0 &&
    core.nudgeOnce("plan-status")
  ) {
    machine.transition("repairing-protocol");
    core.recordAnswer(cutMiddle(content, 2000), answer);
    core.append("user", planStatusMessage(tasks.activePlan));
    return "continue";
  }

  // 6.1 Steering typed while the model answered: the answer is not shown yet.
  if (deliverSteering(core, true, answer) > 0) {
    machine.transition("awaiting-model");
    return "continue";
  }
  const finished = deliverFinishedBackgroundTasks(backgroundHost(core), content);
  if (finished.delivered) {
    core.appendLoopMessages(finished.messages, answer);
    machine.transition("awaiting-model");
    return "continue";
  }
  // 6.2 Background proof and unverified hand-off claims.
  const heldBack = checkFinalAnswerBackground(backgroundHost(core), content, answer.source);
  if (heldBack) {
    core.appendLoopMessages(heldBack, answer);
    machine.transition("repairing-protocol");
    return "continue";
  }

  // 6.3-6.4 Clean, record, show.
  const shown = cleanBackgroundIds(content.replace(/^\*\*(?=\s)/, ""));
  core.setBackgroundHandoff(null);
  core.recordAnswer(`Final Answer: ${shown}`, answer);
  core.emitAudit("completed");
  core.emit("response", shown, { type: "final-answer", source: answer.source });
  recordRunForProjectMemory(core, shown, answer.saveMemory);
  return "done";
}

/** The task reached its hard cap: end it with a clear answer instead of another request. */
export function finishAtCap(core: AgentCore): void {
  const calls = core.taskCalls();
  const answer = stepCapAnswer(calls.toolCalls, calls.modelCalls);
  core.append("assistant", `Final Answer: ${answer}`);
  core.emitAudit("completed", { reason: "step-cap" });
  core.emit("response", answer, { type: "final-answer", source: "plain-text-answer", stoppedAtCap: true });
}

function recordRunForProjectMemory(core: AgentCore, finalAnswer: string, saveMemory: boolean | undefined): void {
  const projectPath = core.projectPath();
  const record = core.options.recordRun ?? defaultRunRecorder(core);
  const facts = core.runFacts();
  if (!projectPath || !record || facts.changedFiles.size === 0 || !facts.userRequest) return;
  const run: ImplementationRunRecord = {
    id: `run-memory-${core.now()}-${randomBase36(6)}`,
    userRequest: facts.userRequest,
    finalAnswer,
    relatedFiles: [...facts.changedFiles].map((path) => core.relative(path)),
    deletedFiles: [...facts.deletedFiles].map((path) => core.relative(path)),
    relatedCommands: [...facts.commands],
    sessionId: facts.sessionId,
    completedAt: new Date(core.now()).toISOString(),
  };
  const report = (phase: string, message: string, extra: Record<string, unknown> = {}) =>
    core.status(message, "project-memory-status", { phase, projectPath, sessionId: run.sessionId, ...extra });
  report("updating", "Updating project memory...");
  record(projectPath, run, saveMemory).then(
    (result) =>
      report(result.phase, result.message || "Project memory updated.", {
        ...(result.draft !== undefined ? { draft: result.draft } : {}),
        ...(result.runIds ? { runIds: result.runIds } : {}),
      }),
    (failure) => report("error", `Project memory update failed: ${errorText(failure)}`),
  );
}

/** Finished runs go to the project's implementation memory, summarised by this agent's model. */
function defaultRunRecorder(core: AgentCore): PellaroAgentOptions["recordRun"] {
  const memory = core.options.projectMemory;
  if (!memory) return undefined;
  const implementation = core.implementationMemory(() =>
    createImplementationMemory({
      memory,
      summarize: async (prompt) => {
        const reply = await core.modelClient().sendMessageWithTools("", [], null, [{ role: "user", content: prompt }]);
        return { content: reply.content, usage: reply.usage };
      },
    }),
  );
  return (projectPath, run, saveMemory) => implementation.recordRun(projectPath, run, saveMemory === true);
}
