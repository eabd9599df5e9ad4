// Test-only entry: the end-to-end tests serve this bundle in place of the
// interface's own entry, so the page behind the real front door runs the
// shipped invoke layer and the tests drive it. Built by `npm run build:e2e`
// into e2e/.build/; never part of ui/dist.

import { PellaroAgent } from "../assistant/agent/PellaroAgent";
import { createWorkspaceTools } from "../assistant/agent/workspaceTools";
import { createWebTools } from "../assistant/agent/webTools";
import { RollbackLedger } from "../assistant/ledger/rollbackLedger";
import { LMStudioAIService } from "../assistant/models/localClient";
import * as sessions from "../assistant/sessions";
import { createProjectMemory } from "../assistant/memory/projectMemory";
import { createDraftStore } from "../assistant/plans/draftStore";
import { createPlanStore } from "../assistant/plans/planStore";
import { ProjectIndexer } from "../assistant/semantic/projectIndexer";
import { searchWindowIndex } from "../assistant/semantic/windowIndex";
import * as invokeLayer from "../invoke/index";
import { connectLayers } from "../app/wiring";
import { projectController } from "../workspace";
import { createExplorerModel } from "../workspace/explorerModel";
import { createHeadlessAgent } from "./agentHarness";
import { createChatHarness } from "./chatControllerHarness";
import { agentTerminalHarness } from "./terminalPageHarness";
import { mountPlanReview } from "./planReviewMount";
import { mountChatView } from "./chatBenchMount";
import { mountComposer } from "./composerMount";
import { LspClient } from "../editor/lsp/lspClient";
import { spawnWithShell } from "../editor/lsp/shellHost";

export type InvokeLayer = typeof invokeLayer;

declare global {
  interface Window {
    tovraneInvokeLayer?: InvokeLayer;
    /** The shipped model clients and assistant stores that tests drive through the real binary. */
    tovraneAssistant?: {
      LMStudioAIService: typeof LMStudioAIService;
      createProjectMemory: typeof createProjectMemory;
      createPlanStore: typeof createPlanStore;
      createDraftStore: typeof createDraftStore;
      ProjectIndexer: typeof ProjectIndexer;
      RollbackLedger: typeof RollbackLedger;
      createWorkspaceTools: typeof createWorkspaceTools;
      createWebTools: typeof createWebTools;
    };
    /** A headless agent wired as the chat view wires it; the test drives its approvals. */
    tovraneAgentHarness?: { createHeadlessAgent: typeof createHeadlessAgent; PellaroAgent: typeof PellaroAgent };
    /** Shows the shipped plan review view over the page (it has no place in the layout yet). */
    tovranePlanReview?: { mount: typeof mountPlanReview };
    tovraneChatView?: { mount: typeof mountChatView };
    /** Shows the shipped chat composer, queue and interrupted-turn bar over a recording stand-in of the controller. */
    tovraneComposer?: { mount: typeof mountComposer };
    /** The chat turn controller over the window's real pieces; the test drives its operations. */
    tovraneChatController?: { create: typeof createChatHarness };
    /** The chat session store, driven against the real file service. */
    tovraneSessions?: typeof sessions;
    /** The window's project controller with the page's layers connected as at start, and the index they lend. */
    tovraneWorkspace?: {
      connectLayers: typeof connectLayers;
      projectController: typeof projectController;
      searchWindowIndex: typeof searchWindowIndex;
      createExplorerModel: typeof createExplorerModel;
    };
    /** The terminal region with the agent's terminal operations and tools over it. */
    tovraneAgentTerminals?: typeof agentTerminalHarness;
    /** The editor's language-server client with the shell's process service. */
    tovraneLanguageServers?: { LspClient: typeof LspClient; spawn: typeof spawnWithShell };
  }
}

window.tovraneInvokeLayer = invokeLayer;
window.tovraneAssistant = {
  LMStudioAIService,
  createProjectMemory,
  createPlanStore,
  createDraftStore,
  ProjectIndexer,
  RollbackLedger,
  createWorkspaceTools,
  createWebTools,
};
window.tovraneSessions = sessions;
window.tovraneWorkspace = { connectLayers, projectController, searchWindowIndex, createExplorerModel };
window.tovraneChatController = { create: createChatHarness };
window.tovraneAgentHarness = { createHeadlessAgent, PellaroAgent };
window.tovraneAgentTerminals = agentTerminalHarness;
window.tovranePlanReview = { mount: mountPlanReview };
window.tovraneChatView = { mount: mountChatView };
window.tovraneComposer = { mount: mountComposer };
window.tovraneLanguageServers = { LspClient, spawn: spawnWithShell };
