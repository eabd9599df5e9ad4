// Test-only entry: the end-to-end tests serve this bundle in place of the
// interface's own entry, so the page behind the real front door runs the
// shipped invoke layer and the tests drive it. Built by `npm run build:e2e`
// into e2e/.build/; never part of ui/dist.

import { RollbackLedger } from "../../assistant/ledger/rollbackLedger";
import { LMStudioAIService } from "../../assistant/localClient";
import { ProjectIndexer } from "../../assistant/semantic/projectIndexer";
import * as invokeLayer from "../index";

export type InvokeLayer = typeof invokeLayer;

declare global {
  interface Window {
    tovraneInvokeLayer?: InvokeLayer;
    /** The shipped assistant modules that tests drive through the real binary. */
    tovraneAssistant?: {
      LMStudioAIService: typeof LMStudioAIService;
      ProjectIndexer: typeof ProjectIndexer;
      RollbackLedger: typeof RollbackLedger;
    };
  }
}

window.tovraneInvokeLayer = invokeLayer;
window.tovraneAssistant = { LMStudioAIService, ProjectIndexer, RollbackLedger };
