// The sessions of the window and each one's runtime: its run state, serial,
// queue and pending activity, and the model and configuration it runs with.

import { approvalQueue } from "../../agent/approvals";
import type { CatalogModel, ResolvedAIConfig } from "../../models/catalog";
import type { ChatSession } from "../../sessions";
import type { ControllerBase, RunState, SessionRuntime, SessionsSection } from "./controllerContext";

export function sessionsSection(
  ctx: ControllerBase,
  resolveConfig: (model: CatalogModel | undefined) => ResolvedAIConfig,
): SessionsSection {
  const sessionOf = (id: string): ChatSession | undefined =>
    ctx.store.getState().sessions.find((session) => session.id === id);
  const currentId = () => ctx.store.getState().currentId;

  function runtime(id: string): SessionRuntime {
    let found = ctx.runtimes.get(id);
    if (!found) {
      found = {
        agent: null,
        freshMemory: false,
        serial: 0,
        liveSerial: null,
        run: { isProcessing: false, statusMessage: "Ready" },
        paused: false,
        queue: [],
        sendingFromQueue: false,
        pendingActivity: [],
        steeringIds: [],
        lastAudit: undefined,
        titlePending: false,
      };
      ctx.runtimes.set(id, found);
    }
    return found;
  }

  function setRun(id: string, run: RunState): void {
    runtime(id).run = run;
    ctx.changed();
  }

  function setStatus(id: string, statusMessage: string): void {
    const rt = runtime(id);
    if (rt.run.statusMessage === statusMessage) return;
    rt.run = { ...rt.run, statusMessage };
    ctx.changed();
  }

  const hasPendingApproval = (id: string) => approvalQueue.hasPending(id);
  const isBusy = (id: string) => runtime(id).run.isProcessing || hasPendingApproval(id);

  function modelOf(id: string | null): CatalogModel | undefined {
    return (id ? sessionOf(id)?.model : undefined) ?? ctx.activeModel();
  }

  function configFor(model: CatalogModel | undefined): ResolvedAIConfig {
    const config = resolveConfig(model);
    // The cloud client signs its requests itself; its key never travels in the configuration.
    if (model?.category === "cloud")
      return { ...config, provider: "cloud", model: model.model, baseUrl: undefined, apiKey: "" };
    return config;
  }

  return { sessionOf, currentId, runtime, setRun, setStatus, hasPendingApproval, isBusy, modelOf, configFor };
}
