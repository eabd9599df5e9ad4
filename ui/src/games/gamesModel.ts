// The games panel's state: the catalogue from the loopback games server,
// the open game, best scores and the mute flag kept in the page's storage,
// and the small message vocabulary spoken with the game's frame. The frame
// runs on the games server's own origin; a message counts only when it comes
// from that origin, from the open frame's window, and names the open game.

import { createStore } from "../base/store";
import { errorText } from "../base/errorText";
import { isRecord } from "../base/records";
import { frameMessageData, originOf } from "../base/frameMessages";

export interface GameEntry {
  id: string;
  title: string;
  path: string;
  accent?: string;
  description?: string;
  controls?: string;
}

export interface GamesCatalogue {
  baseUrl: string;
  games: GameEntry[];
}

export type GamesStatus =
  { kind: "loading" } | { kind: "ready"; baseUrl: string; games: GameEntry[] } | { kind: "error"; message: string };

export interface GamesState {
  status: GamesStatus;
  selectedId: string | null;
  muted: boolean;
  best: Record<string, number>;
  agentDoneNotice: boolean;
}

export const DEFAULT_ACCENT = "#6b7280";
export const MUTED_KEY = "tovrane.games.muted";
export const bestKey = (id: string) => `tovrane.games.best.${id}`;

/** The doors the panel needs; the page passes the real ones, tests their own. */
export interface GamesDoors {
  startServer: () => Promise<string>;
  fetchText: (url: string) => Promise<{ status: number; body: string }>;
  openInBrowser: (url: string) => Promise<unknown>;
  storage: Pick<Storage, "getItem" | "setItem">;
}

/** The frame's window and element, as far as the model needs them. */
export interface GameFrame {
  window: Pick<Window, "postMessage" | "focus"> | null;
  focus: () => void;
}

function readNumber(storage: GamesDoors["storage"], key: string): number {
  try {
    const value = Number(storage.getItem(key));
    return Number.isFinite(value) ? value : 0;
  } catch {
    return 0;
  }
}

function write(storage: GamesDoors["storage"], key: string, value: string) {
  try {
    storage.setItem(key, value);
  } catch {
    // Storage refused: the value lasts for this page only.
  }
}

/** Reads the games of a catalogue document; anything that is not a game entry is left out. */
export function parseCatalogue(text: string): GameEntry[] {
  const document: unknown = JSON.parse(text);
  const games = isRecord(document) && Array.isArray(document.games) ? document.games : [];
  const text_ = (value: unknown) => (typeof value === "string" ? value : undefined);
  return games.flatMap((entry: unknown) => {
    if (!isRecord(entry)) return [];
    const id = text_(entry.id);
    const title = text_(entry.title);
    const path = text_(entry.path);
    if (!id || title === undefined || path === undefined) return [];
    return [
      {
        id,
        title,
        path,
        accent: text_(entry.accent),
        description: text_(entry.description),
        controls: text_(entry.controls),
      },
    ];
  });
}

export const gameUrl = (baseUrl: string, game: GameEntry) => `${baseUrl.replace(/\/+$/, "")}/${game.path}`;

export type GameMessage = { type: "tovrane-game:ready" } | { type: "tovrane-game:best"; best: number };

/**
 * A message from the game's frame, or null when it fails the origin, source,
 * id or shape test.
 */
export function readGameMessage(
  event: { origin: string; source: unknown; data: unknown },
  expected: { origin: string | null; source: unknown; id: string },
): GameMessage | null {
  const data = frameMessageData(event, expected);
  if (!data || data.id !== expected.id) return null;
  if (data.type === "tovrane-game:ready") return { type: "tovrane-game:ready" };
  if (data.type === "tovrane-game:best" && typeof data.best === "number" && Number.isFinite(data.best)) {
    return { type: "tovrane-game:best", best: data.best };
  }
  return null;
}

let sharedLoad: Promise<GamesCatalogue> | null = null;

/** One catalogue load per page: a running load is joined, a failed one forgotten. */
export function loadCatalogue(doors: Pick<GamesDoors, "startServer" | "fetchText">): Promise<GamesCatalogue> {
  sharedLoad ??= (async () => {
    const baseUrl = (await doors.startServer()).replace(/\/+$/, "");
    const response = await doors.fetchText(`${baseUrl}/catalog.json`);
    if (response.status < 200 || response.status > 299) {
      throw new Error(`The game list could not be read (${response.status}).`);
    }
    return { baseUrl, games: parseCatalogue(response.body) };
  })().catch((failure: unknown) => {
    sharedLoad = null;
    throw failure;
  });
  return sharedLoad;
}

/** Forgets the page's catalogue (tests only). */
export function forgetCatalogue() {
  sharedLoad = null;
}

export function createGamesModel(doors: GamesDoors) {
  const store = createStore<GamesState>({
    status: { kind: "loading" },
    selectedId: null,
    muted: (() => {
      try {
        return doors.storage.getItem(MUTED_KEY) === "1";
      } catch {
        return false;
      }
    })(),
    best: {},
    agentDoneNotice: false,
  });
  const update = (change: Partial<GamesState>) => store.set({ ...store.getSnapshot(), ...change });
  let frame: GameFrame | null = null;

  const state = () => store.getSnapshot();
  const baseOrigin = () => {
    const status = state().status;
    return status.kind === "ready" ? originOf(status.baseUrl) : null;
  };
  const selectedGame = () => {
    const current = state();
    return current.status.kind === "ready"
      ? (current.status.games.find((game) => game.id === current.selectedId) ?? null)
      : null;
  };

  function send(message: Record<string, unknown>) {
    const origin = baseOrigin();
    if (origin === null || !frame?.window) return;
    try {
      frame.window.postMessage(message, origin);
    } catch {
      // The frame went away between the check and the post.
    }
  }

  async function load() {
    update({ status: { kind: "loading" } });
    try {
      const catalogue = await loadCatalogue(doors);
      const best: Record<string, number> = {};
      for (const game of catalogue.games) best[game.id] = readNumber(doors.storage, bestKey(game.id));
      update({ status: { kind: "ready", baseUrl: catalogue.baseUrl, games: catalogue.games }, best });
    } catch (failure) {
      update({ status: { kind: "error", message: errorText(failure) } });
    }
  }

  return {
    getState: state,
    subscribe: store.subscribe,
    load,
    selectedGame,
    /** The open game's address, or null while the list is shown. */
    selectedUrl: () => {
      const game = selectedGame();
      const status = state().status;
      return game && status.kind === "ready" ? gameUrl(status.baseUrl, game) : null;
    },
    choose: (id: string) => update({ selectedId: id, agentDoneNotice: false }),
    back: () => update({ selectedId: null, agentDoneNotice: false }),
    attachFrame: (attached: GameFrame | null) => {
      frame = attached;
    },
    frameLoaded: () => frame?.focus(),
    /** Handles a window message; answers whether it counted. */
    receive(event: { origin: string; source: unknown; data: unknown }): boolean {
      const game = selectedGame();
      if (!game || !frame) return false;
      const message = readGameMessage(event, { origin: baseOrigin(), source: frame.window, id: game.id });
      if (!message) return false;
      if (message.type === "tovrane-game:ready") {
        send({ type: "tovrane:hello", best: readNumber(doors.storage, bestKey(game.id)), muted: state().muted });
      } else if (message.best > readNumber(doors.storage, bestKey(game.id))) {
        const best = Math.floor(message.best);
        write(doors.storage, bestKey(game.id), String(best));
        update({ best: { ...state().best, [game.id]: best } });
      }
      return true;
    },
    toggleMute() {
      const muted = !state().muted;
      write(doors.storage, MUTED_KEY, muted ? "1" : "0");
      update({ muted });
      send({ type: "tovrane:mute", muted });
    },
    /** The panel was hidden. */
    hidden: () => send({ type: "tovrane:pause" }),
    /** The agent's working state changed. */
    agentBusyChanged(busy: boolean, wasBusy: boolean) {
      if (busy) {
        if (state().agentDoneNotice) update({ agentDoneNotice: false });
      } else if (wasBusy && selectedGame()) {
        send({ type: "tovrane:pause" });
        update({ agentDoneNotice: true });
      }
    },
    keepPlaying() {
      update({ agentDoneNotice: false });
      frame?.focus();
    },
    async playInBrowser() {
      const status = state().status;
      const game = selectedGame();
      if (status.kind !== "ready" || !game) return;
      send({ type: "tovrane:pause" });
      await doors.openInBrowser(gameUrl(status.baseUrl, game));
    },
  };
}

export type GamesModel = ReturnType<typeof createGamesModel>;
