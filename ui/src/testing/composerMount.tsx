// Test-only: mounts the chat composer with its queue and interrupted-turn bar
// over the page, against a recording stand-in of the chat controller (the
// composer's own rules are under test, not the controller's), with the
// composer's styles inlined (the test entry's bundle loads no style sheet).

import { createRoot } from "react-dom/client";
import { useSyncExternalStore } from "react";
import type { CatalogModel } from "../assistant/models/catalog";
import { createEmitter } from "../base/store";
import { ChatComposer, InterruptedTurnBar, MessageCaption, QueuePanel } from "../assistant/chat/composer";
import composerStyles from "../assistant/chat/composer/composer.css?inline";
import type { ChatBundle, QueuedMessage, VibeAgentApi } from "../assistant/chat/types";
import { initializePersistentSettings } from "../frame/settings";

export interface ComposerCall {
  operation: string;
  text?: string;
  parts?: { type: string; name?: string; mimeType?: string; size?: number; preview?: string }[];
  id?: string;
  note?: string;
}

interface StandIn {
  busy: boolean;
  paused: boolean;
  steerAccepted: boolean;
  interrupted: boolean;
  items: QueuedMessage[];
}

const partsOf = (bundle?: ChatBundle): ComposerCall["parts"] =>
  bundle?.parts?.map((part) => ({
    type: part.type,
    ...("name" in part ? { name: part.name, mimeType: part.mimeType, size: part.size } : {}),
    ...(part.type === "image" && part.previewDataUrl ? { preview: part.previewDataUrl.slice(0, 15) } : {}),
  }));

/** The test entry holds its own copy of the settings store: it reads the settings file first, as the interface does at start. */
export async function mountComposer(model?: CatalogModel) {
  await initializePersistentSettings();
  const style = document.createElement("style");
  style.textContent = composerStyles;
  document.head.append(style);
  const host = document.createElement("div");
  host.dataset.testid = "composer-stage";
  host.style.cssText =
    "position:fixed;right:0;top:0;bottom:0;width:min(420px,100vw);z-index:40;display:flex;flex-direction:column;gap:8px;padding:12px;overflow:auto;background:rgb(var(--sidebar-bg));border-left:1px solid rgb(var(--border-default));color:rgb(var(--text-primary));font-size:13px;";
  document.body.append(host);

  const calls: ComposerCall[] = [];
  let state: StandIn = { busy: false, paused: false, steerAccepted: true, interrupted: false, items: [] };
  const changes = createEmitter();
  const set = (next: Partial<StandIn>) => {
    state = { ...state, ...next };
    changes.emit();
  };
  let serial = 0;
  const queue = (text: string, bundle?: ChatBundle, displayText?: string) => {
    calls.push({ operation: "queue", text, parts: partsOf(bundle) });
    serial += 1;
    set({
      items: [
        ...state.items,
        { id: `queued-${serial}`, text, displayText: (displayText ?? text).trim(), contextBundle: bundle },
      ],
    });
  };

  function Stage() {
    const current = useSyncExternalStore(changes.subscribe, () => state);
    const api = {
      isProcessing: current.busy,
      selectedModel: model,
      setSessionModel: async (entry: CatalogModel) => void calls.push({ operation: "setSessionModel", text: entry.id }),
      executeVibe: async (text: string, bundle?: ChatBundle) =>
        void calls.push({ operation: "executeVibe", text, parts: partsOf(bundle) }),
      stopProcessing: () => {
        calls.push({ operation: "stopProcessing" });
        set({ busy: false, paused: true, interrupted: true });
      },
      continueUnfinishedTurn: async (note?: string) => {
        calls.push({ operation: "continueUnfinishedTurn", note });
        return true;
      },
      retryInterruptedTurn: async (id: string, note?: string) => {
        calls.push({ operation: "retryInterruptedTurn", id, note });
        return true;
      },
      queueControls: {
        items: current.items,
        paused: current.paused,
        steer: async (text: string, bundle?: ChatBundle) => {
          calls.push({ operation: "steer", text, parts: partsOf(bundle) });
          return state.steerAccepted;
        },
        queue,
        remove: (id: string) => {
          calls.push({ operation: "remove", id });
          set({ items: state.items.filter((item) => item.id !== id) });
        },
        sendNow: async (id: string) => void calls.push({ operation: "sendNow", id }),
        resume: () => {
          calls.push({ operation: "resume" });
          set({ paused: false });
        },
      },
    } satisfies Pick<
      VibeAgentApi,
      | "isProcessing"
      | "selectedModel"
      | "setSessionModel"
      | "executeVibe"
      | "stopProcessing"
      | "continueUnfinishedTurn"
      | "retryInterruptedTurn"
      | "queueControls"
    >;
    return (
      <>
        <div style={{ marginTop: "auto" }}>
          <div style={{ padding: "6px 10px", borderRadius: 8, background: "rgb(var(--accent) / 0.12)" }}>
            Also cover the empty-folder case.
          </div>
          <MessageCaption message={{ role: "activity", metadata: { type: "user-steer", kind: "steer" } }} />
        </div>
        {current.interrupted && !current.busy ? <InterruptedTurnBar api={api} messageId="cancelled-1" /> : null}
        <QueuePanel api={api} />
        <ChatComposer api={api} />
      </>
    );
  }

  const root = createRoot(host);
  root.render(<Stage />);
  return {
    calls,
    set,
    unmount: () => {
      root.unmount();
      host.remove();
      style.remove();
    },
  };
}
