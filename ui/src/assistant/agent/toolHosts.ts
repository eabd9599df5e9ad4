// What the tool groups and the dispatch see of the agent that runs them: each
// host reads the agent's current state when asked, so one host serves every
// run; the terminal host is bound to a run's serial.

import { setRendererPhase } from "../../frame/health";
import { toSlashes } from "../../base/paths";
import { readDocumentText, readImageDataUrl, type AttachmentPart } from "../sessions/attachments";
import { getOperatingMode, proposeTerminalInput, requestExternalRead } from "./approvals";
import { isCredentialAccessAllowed } from "../settings/credentialAccess";
import type { AgentCore } from "./agentCore";
import { compactActiveIfDue } from "./contextBudgeting";
import { normalizeImageForModel } from "./imageForModel";
import { backgroundGate, createTerminalTools, noteToolRan, type TerminalToolHost } from "./terminalTools";
import type { BackgroundHost } from "./terminalTools/background";
import {
  cacheToolOutput,
  executeToolCall,
  snapshotKey,
  ToolRegistry,
  type CallInfo,
  type DispatchHost,
  type SearchCache,
} from "./tools";
import { createWebTools, type WebToolHost } from "./webTools";
import {
  createWorkspaceTools,
  type RequestImage,
  type ResolvedAttachment,
  type WorkspaceToolHost,
} from "./workspaceTools";
import { perfMonitor } from "../../frame/perfMonitor";

/** The registry of the agent's tools: the groups' handlers, then the ones the options replace them with. */
export function createToolRegistry(core: AgentCore): ToolRegistry {
  return ToolRegistry.fromGroups(
    createWorkspaceTools(workspaceHost(core)),
    createWebTools(webHost(core)),
    createTerminalTools(terminalHost(core, 0)),
    core.options.toolHandlers ?? {},
  );
}

/** Terminal handlers of this run: their host knows the run's serial. */
export function bindTerminalTools(core: AgentCore, serial: number): void {
  const handlers = { ...createTerminalTools(terminalHost(core, serial)), ...core.options.toolHandlers };
  const registry = core.tools();
  for (const [name, handler] of Object.entries(handlers)) if (registry.has(name)) registry.register(name, handler);
}

export function dispatch(
  core: AgentCore,
  name: string,
  args: unknown,
  preamble: string,
  mode: "native" | "text",
  info: CallInfo,
): Promise<boolean> {
  setRendererPhase(`agent:tool:${name}`);
  const timing = perfMonitor.mark("agent.tool");
  return executeToolCall(dispatchHost(core, core.currentSerial()), name, args, preamble, mode, info).then(
    (handled) => {
      timing.end({ tool: name });
      return handled;
    },
    (failure: unknown) => {
      perfMonitor.measure("agent.tool.failed", timing.start, { tool: name });
      throw failure;
    },
  );
}

function dispatchHost(core: AgentCore, serial: number): DispatchHost {
  return {
    registry: core.tools(),
    caches: core.caches,
    counters: core.dispatchCounters(),
    audit: core.dispatchAudit(),
    runChanges: core.runChanges(),
    memory: () => core.messages(),
    emit: (event) => core.callbacks.onEvent(event),
    isCurrent: () => core.isLive(serial),
    capabilities: () => core.runConfig().capabilities,
    projectPath: () => core.projectPath(),
    usesNativeTools: () => core.route.requestUsesNativeTools(),
    checklistsOffered: () => core.checklistsOffered(),
    checklist: () => core.tasks.checklist,
    clearChecklist: () => core.tasks.setChecklist(null),
    activePlan: () => core.tasks.activePlan,
    setActivePlan: (plan) => core.tasks.setActivePlan({ id: plan.id, title: plan.title, status: plan.status }),
    backgroundGate: (tool) => {
      let status: { content: string; metadata: Record<string, unknown> } = { content: "", metadata: {} };
      const refusal = backgroundGate(
        {
          ...backgroundHost(core),
          emit: (event) => (status = { content: event.content, metadata: event.metadata ?? {} }),
        },
        tool,
      );
      return refusal ? { observation: refusal.observation, countsAsRepair: refusal.repair, status } : null;
    },
    noteTerminalInspection: (tool) => noteToolRan(backgroundHost(core), tool),
    writePathGuard: core.writePathGuard(),
    compactIfDue: () => compactActiveIfDue(core),
  };
}

export function backgroundHost(core: AgentCore): BackgroundHost {
  return {
    callbacks: core.callbacks,
    getProjectPath: () => core.projectPath(),
    getBackgroundTaskOwnerId: () => core.backgroundTaskOwner(),
    getBackgroundHandoff: () => core.backgroundHandoff(),
    setBackgroundHandoff: (handoff) => core.setBackgroundHandoff(handoff),
    getTerminalProofRequirement: () => core.terminalProof(),
    setTerminalProofRequirement: (requirement) => core.setTerminalProof(requirement),
    emit: (event) => core.callbacks.onEvent(event),
  };
}

/** The terminal tools are bound per run, so a handler of a stale run knows it is stale. */
function terminalHost(core: AgentCore, serial: number): TerminalToolHost {
  return {
    ...backgroundHost(core),
    onProposeTerminalInput:
      core.callbacks.onProposeTerminalInput ??
      ((input, terminalId, appendNewline) => {
        proposeTerminalInput(core.runFacts().sessionId, input, terminalId, appendNewline);
      }),
    getOperatingMode: () => getOperatingMode(core.runConfig()),
    markAwaitingApproval: (type, label) => core.markAwaitingApproval(type, label),
    isRunCurrent: () => core.isLive(serial),
  };
}

function workspaceHost(core: AgentCore): WorkspaceToolHost {
  const caches = core.caches;
  const searchMemory = (cache: SearchCache<unknown>) => ({
    get: (key: string) => cache.get(key) as { cacheId: string; summary: string } | undefined,
    remember: (key: string, search: { cacheId: string; summary: string }) => cache.set(key, search),
  });
  return {
    projectPath: () => core.projectPath(),
    credentialAccessAllowed: () => isCredentialAccessAllowed(),
    operatingMode: () => getOperatingMode(core.runConfig()),
    markAwaitingApproval: (type, label) => core.markAwaitingApproval(type, label),
    callbacks: core.callbacks,
    emit: (event) => core.callbacks.onEvent(event),
    runTicket: () => core.ticket(),
    fileContext: {
      get: (path) => caches.fileContext.get(path),
      set: (entry) => caches.fileContext.remember(entry.path, entry.content),
    },
    toolResults: {
      cache: (tool, label, content, metadata) => cacheToolOutput(caches, tool, label, content, metadata),
      get: (id) => caches.toolResults.get(id),
      lastCommandOutputId: () => caches.lastCommandOutputId,
    },
    searches: {
      code: searchMemory(caches.searchCode as SearchCache<unknown>),
      files: searchMemory(caches.searchPattern as SearchCache<unknown>),
      directories: searchMemory(caches.directoryPattern as SearchCache<unknown>),
    },
    checklist: () => ({ steps: core.tasks.steps, version: core.tasks.version }),
    setChecklist: (checklist) => {
      core.tasks.setChecklist(checklist);
      core.noteChecklistUpdated();
    },
    recordFileAction: (tool, path, snapshot) => caches.fileActionSnapshots.set(snapshotKey(tool, path), snapshot),
    attachments: {
      requestImages: () => requestImages(core),
      resolve: async (id) => {
        const resolver = core.attachmentResolver();
        return resolver ? ((await resolver(id)) as ResolvedAttachment | null) : null;
      },
      sessionId: () => core.runFacts().sessionId || null,
      readStoredText: (sessionId, id) => readDocumentText(core.projectPath() ?? "", sessionId, id),
      readStoredImage: async (sessionId, id) => ({
        name: id,
        dataUrl: await readImageDataUrl(core.projectPath() ?? "", sessionId, id),
      }),
    },
    supportsImages: () => core.runConfig().supportsImages === true,
    normalizeImage: (dataUrl, mimeType) => normalizeImageForModel(dataUrl, mimeType, String(core.runConfig().provider)),
    semanticSearch: (query, limit) => core.options.semanticIndex?.searchSemantic(query, limit) ?? Promise.resolve([]),
    requestExternalRead: (path, directory) => requestExternalRead(path, directory),
  };
}

function webHost(core: AgentCore): WebToolHost {
  return {
    getProjectPath: () => core.projectPath(),
    runCheck: () => core.ticket(),
    onEvent: (event) => core.callbacks.onEvent(event),
    ...(core.options.projectMemory ? { memory: core.options.projectMemory } : {}),
    ...(core.options.plans ? { plans: core.options.plans } : {}),
  };
}

function requestImages(core: AgentCore): RequestImage[] {
  const seen = new Set<unknown>();
  const images: RequestImage[] = [];
  for (const [key, value] of core.runImages()) {
    if (seen.has(value)) continue;
    seen.add(value);
    const part = value as AttachmentPart & { path?: string };
    if (part.type !== "image") continue;
    images.push({
      attachmentId: part.attachmentId,
      path: key.startsWith("attachment:") ? (part.path === undefined ? undefined : toSlashes(part.path)) : key,
      name: part.name,
      mimeType: part.mimeType,
      dataUrl: part.dataUrl,
    });
  }
  return images;
}
