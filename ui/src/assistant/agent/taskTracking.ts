// The task's checklist and the plan it follows: set by the tools, read again
// from memory when a session is restored, and checked before an answer.

import type { PlanStore } from "../plans";
import { checklistText } from "./workspaceTools/checklist";
import { latestChecklist, planMarkerIn, type PlanRef } from "./turnRules";
import type { Checklist, ChecklistStep } from "./workspaceTools";

export class TaskTracker {
  private shown: string | null = null;
  private checklistSteps: ChecklistStep[] = [];
  private checklistVersion = 0;
  private plan: PlanRef | null = null;

  constructor(private readonly plans: Pick<PlanStore, "resolvePlan"> | undefined) {}

  /** The checklist as the model sees it, or null without open steps. */
  get checklist(): string | null {
    return this.shown;
  }

  get steps(): ChecklistStep[] {
    return this.checklistSteps;
  }

  get version(): number {
    return this.checklistVersion;
  }

  get activePlan(): PlanRef | null {
    return this.plan;
  }

  setChecklist(checklist: Checklist | null): void {
    this.checklistSteps = checklist?.steps ?? [];
    this.checklistVersion = checklist?.version ?? this.checklistVersion;
    this.shown = checklist && checklist.steps.length > 0 ? checklistText(checklist) : null;
  }

  /** Follows a plan without touching the checklist (a stored plan read again, one a tool answered). */
  setActivePlan(plan: PlanRef | null): void {
    this.plan = plan;
  }

  trackPlan(plan: PlanRef): void {
    this.plan = plan;
    if (plan.status === "approved" || plan.status === "in_progress") this.setChecklist(null);
  }

  planCoversWork(): boolean {
    return !!this.plan && ["draft", "needs_review", "approved", "in_progress"].includes(this.plan.status);
  }

  /** Forgets the checklist (its version too) and the plan. */
  clear(): void {
    this.setChecklist(null);
    this.checklistVersion = 0;
    this.plan = null;
  }

  /** The latest checklist and plan marker in memory; a plan newer than the checklist replaces it when it runs. */
  recover(texts: string[]): void {
    const checklist = latestChecklist(texts);
    let checklistAt = -1;
    let planAt = -1;
    let plan: PlanRef | null = null;
    texts.forEach((text, index) => {
      if (text.includes("[TASK CHECKLIST v")) checklistAt = index;
      const marker = planMarkerIn(text);
      if (marker) {
        plan = marker;
        planAt = index;
      }
    });
    this.setChecklist(checklist ? { steps: checklistStepsOf(checklist.text), version: checklist.version } : null);
    this.checklistVersion = checklist?.version ?? 0;
    if (plan && planAt > checklistAt) this.trackPlan(plan);
    else this.plan = plan;
  }

  /** The stored state of a plan; the known one when it cannot be read. */
  async rereadPlan(projectPath: string, id: string): Promise<PlanRef | null> {
    if (!this.plans) return this.plan;
    try {
      const plan = await this.plans.resolvePlan(projectPath, id);
      return plan ? { id: plan.id, title: plan.title, status: plan.status } : null;
    } catch {
      return this.plan;
    }
  }
}

/** The steps of a stored "[TASK CHECKLIST v<n>]" block. */
function checklistStepsOf(text: string): ChecklistStep[] {
  return text
    .split("\n")
    .map((line) => /^\s*- \[([ xX])\] (.*)$/.exec(line))
    .filter((match): match is RegExpExecArray => match !== null)
    .map((match) => ({ text: match[2]!, done: match[1] !== " " }));
}
