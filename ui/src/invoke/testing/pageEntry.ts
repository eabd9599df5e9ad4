// Test-only entry: the end-to-end tests serve this bundle in place of the
// interface's own entry, so the page behind the real front door runs the
// shipped invoke layer and the tests drive it. Built by `npm run build:e2e`
// into e2e/.build/; never part of ui/dist.

import { LMStudioAIService } from "../../assistant/localClient";
import * as sessions from "../../assistant/sessions";
import * as invokeLayer from "../index";

export type InvokeLayer = typeof invokeLayer;

declare global {
  interface Window {
    tovraneInvokeLayer?: InvokeLayer;
    /** The shipped model clients that tests drive through the real proxy. */
    tovraneAssistant?: { LMStudioAIService: typeof LMStudioAIService };
    /** The chat session store, driven against the real file service. */
    tovraneSessions?: typeof sessions;
  }
}

window.tovraneInvokeLayer = invokeLayer;
window.tovraneAssistant = { LMStudioAIService };
window.tovraneSessions = sessions;
