// The component preview's state and actions for one file on one server: the
// theme, viewport, export and variant chosen, what the page reported (its
// info, a render error, the state of its components, the activity log) and
// the props being edited. Messages go to the frame attached to it, on the
// server's origin only; the sample props and the stored choices are doors,
// so it runs in tests without a page.

import { createEmitter } from "../../base/store";
import { errorText } from "../../base/errorText";
import { aiSampleProps } from "./previewAi";
import {
  actionText,
  networkText,
  type NetworkRecord,
  type PreviewInfo,
  type PreviewMessage,
  type StatefulComponent,
} from "./previewMessages";

export type Theme = "light" | "dark";
export type Viewport = "fill" | "mobile" | "tablet" | "desktop";
export type PreviewPanel = "props" | "state" | null;
export const THEME_KEY = "tovrane:component-preview:theme";
export const VIEWPORT_KEY = "tovrane:component-preview:viewport";
export const LOG_LIMIT = 50;

export interface LogEntry {
  id: number;
  kind: "action" | "network";
  text: string;
  time: number;
  request?: NetworkRecord;
}

export interface PreviewState {
  theme: Theme;
  viewport: Viewport;
  /** "" for the default export. */
  chosenExport: string;
  info: PreviewInfo | null;
  variant: string;
  renderError: string | null;
  log: LogEntry[];
  /** Counts reloads; a new count opens the frame again. */
  reload: number;
  panel: PreviewPanel;
  /** The page's stateful components while the state panel is open. */
  components: StatefulComponent[] | null;
  propsText: string;
  propsError: string | null;
  aiBusy: boolean;
}

/** What the model reaches beyond itself; tests give their own. */
export interface PreviewDoors {
  sampleProps(request: { filePath: string; exportName: string; source: string; typedProps: string }): Promise<string>;
  readChoice(key: string): string | null;
  storeChoice(key: string, value: string): void;
}

export const PAGE_DOORS: PreviewDoors = {
  sampleProps: aiSampleProps,
  readChoice(key) {
    try {
      return window.localStorage.getItem(key);
    } catch {
      return null;
    }
  },
  storeChoice(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch {
      // Storage refused: the choice lasts for this page.
    }
  },
};

function choice<T extends string>(value: string | null, allowed: readonly T[], fallback: T): T {
  return allowed.includes(value as T) ? (value as T) : fallback;
}

/** The preview page's frame as far as the model needs it. */
export interface PreviewFrame {
  readonly contentWindow: Pick<Window, "postMessage"> | null;
}

export function createPreviewModel(options: { filePath: string; doors?: PreviewDoors }) {
  const { filePath, doors = PAGE_DOORS } = options;
  let state: PreviewState = {
    theme: choice(doors.readChoice(THEME_KEY), ["light", "dark"], "light"),
    viewport: choice(doors.readChoice(VIEWPORT_KEY), ["fill", "mobile", "tablet", "desktop"], "fill"),
    chosenExport: "",
    info: null,
    variant: "",
    renderError: null,
    log: [],
    reload: 0,
    panel: null,
    components: null,
    propsText: "{}",
    propsError: null,
    aiBusy: false,
  };
  const changes = createEmitter();
  const set = (patch: Partial<PreviewState>) => {
    state = { ...state, ...patch };
    changes.emit();
  };
  let nextId = 1;
  let frame: PreviewFrame | null = null;
  let origin: string | null = null;

  /** Posts to the page, on the server's origin only; nothing while there is none. */
  function send(message: Record<string, unknown>): void {
    const target = frame?.contentWindow;
    if (target && origin) target.postMessage({ source: "tovrane-host", ...message }, origin);
  }

  function chooseVariant(variant: string): void {
    set({ variant, renderError: null });
    send({ type: "variant", variant });
  }

  const reloadFrame = () => set({ renderError: null, reload: state.reload + 1 });

  return {
    getState: () => state,
    subscribe: changes.subscribe,
    chooseVariant,
    reloadFrame,

    /** The frame the page runs in (a ref callback). */
    attachFrame(element: PreviewFrame | null): void {
      frame = element;
    },

    frameWindow: () => frame?.contentWindow ?? null,

    /** The origin of the server's page, or null while the server is not ready. */
    setOrigin(next: string | null): void {
      origin = next;
    },

    /** A message the frame check let through. */
    receive(message: PreviewMessage): void {
      if (message.type === "state") {
        if (state.panel === "state") set({ components: message.components });
      } else if (message.type === "ready") {
        if (state.panel === "state") send({ type: "inspect-state", on: true });
        const ready: Partial<PreviewState> = { info: message, variant: message.variant, renderError: null };
        if (!message.overridden)
          Object.assign(ready, { propsText: JSON.stringify(message.props ?? {}, null, 2), propsError: null });
        set(ready);
      } else if (message.type === "error") {
        set({ renderError: message.message || "The component failed to render." });
      } else {
        const entry: LogEntry =
          message.type === "action"
            ? { id: nextId++, kind: "action", text: actionText(message.name, message.args), time: message.at }
            : { id: nextId++, kind: "network", text: networkText(message), time: message.at, request: message };
        set({ log: [...state.log, entry].slice(-LOG_LIMIT) });
      }
    },

    /** Opens a side panel; the page reports its components' state only while the state panel is open. */
    setPanel(panel: PreviewPanel): void {
      if (state.panel === "state" && panel !== "state") {
        send({ type: "inspect-state", on: false });
        set({ components: null });
      }
      if (panel === "state") send({ type: "inspect-state", on: true });
      set({ panel });
    },

    chooseExport(name: string): void {
      set({ chosenExport: name === "default" ? "" : name, info: null, renderError: null });
    },

    chooseViewport(viewport: Viewport): void {
      set({ viewport });
      doors.storeChoice(VIEWPORT_KEY, viewport);
    },

    toggleTheme(): void {
      const theme = state.theme === "dark" ? "light" : "dark";
      set({ theme });
      doors.storeChoice(THEME_KEY, theme);
      send({ type: "theme", theme });
    },

    /** The theme again, for a page that just loaded. */
    sendTheme(): void {
      send({ type: "theme", theme: state.theme });
    },

    /** A hook's new value, typed in the state panel. */
    setHookValue(id: string, index: number, value: unknown): void {
      send({ type: "set-state", id, index, value });
    },

    dismissError(): void {
      set({ renderError: null });
    },

    setPropsText(propsText: string): void {
      set({ propsText });
    },

    applyProps(): void {
      try {
        const parsed: unknown = JSON.parse(state.propsText.trim() || "{}");
        if (!parsed || typeof parsed !== "object" || Array.isArray(parsed))
          throw new Error("Props must be a JSON object.");
        set({ propsError: null });
        send({ type: "props", props: parsed });
      } catch (failure) {
        set({ propsError: errorText(failure) });
      }
    },

    /** Back to the page's own props: the current variant again, else a reload. */
    resetProps(): void {
      if (state.info) chooseVariant(state.info.variant);
      else reloadFrame();
    },

    /** Asks a model for sample props of the component in `source`. */
    async aiProps(source: string): Promise<void> {
      set({ aiBusy: true, propsError: null });
      const exportName = state.info?.exportName;
      try {
        const answer = await doors.sampleProps({
          filePath,
          exportName: exportName === "default" ? "" : (exportName ?? ""),
          source,
          typedProps: state.propsText,
        });
        set({ propsText: answer });
        send({ type: "props", props: JSON.parse(answer) });
      } catch (failure) {
        set({ propsError: `Could not generate props: ${errorText(failure)}` });
      } finally {
        set({ aiBusy: false });
      }
    },
  };
}

export type PreviewModel = ReturnType<typeof createPreviewModel>;
