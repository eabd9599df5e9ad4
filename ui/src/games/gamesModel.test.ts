import { beforeEach, describe, expect, it, vi } from "vitest";
import { bestKey, createGamesModel, forgetCatalogue, MUTED_KEY, readGameMessage, type GamesDoors } from "./gamesModel";

const BASE = "http://127.0.0.1:4100";
const CATALOGUE = JSON.stringify({
  games: [
    { id: "snake", title: "Snake", path: "snake/index.html" },
    { id: "tiles", title: "Tiles", path: "tiles/index.html", accent: "#f59e0b" },
  ],
});

function memoryStorage(initial: Record<string, string> = {}) {
  const values = new Map(Object.entries(initial));
  return {
    values,
    getItem: (key: string) => values.get(key) ?? null,
    setItem: (key: string, value: string) => void values.set(key, value),
  };
}

function setup(options: { catalogue?: { status: number; body: string }; stored?: Record<string, string> } = {}) {
  const storage = memoryStorage(options.stored);
  const doors: GamesDoors = {
    startServer: vi.fn(async () => BASE),
    fetchText: vi.fn(async () => options.catalogue ?? { status: 200, body: CATALOGUE }),
    openInBrowser: vi.fn(async () => undefined),
    storage,
  };
  const model = createGamesModel(doors);
  const frameWindow = { postMessage: vi.fn(), focus: vi.fn() };
  const frame = { window: frameWindow, focus: vi.fn() };
  return { model, doors, storage, frameWindow, frame };
}

async function openGame(id = "snake", options?: Parameters<typeof setup>[0]) {
  const context = setup(options);
  await context.model.load();
  context.model.choose(id);
  context.model.attachFrame(context.frame);
  return context;
}

beforeEach(() => forgetCatalogue());

describe("game messages", () => {
  const frame = {};
  const expected = { origin: BASE, source: frame, id: "snake" };
  it.each([
    ["ready", { origin: BASE, source: frame, data: { type: "tovrane-game:ready", id: "snake" } }, "tovrane-game:ready"],
    [
      "best",
      { origin: BASE, source: frame, data: { type: "tovrane-game:best", id: "snake", best: 3 } },
      "tovrane-game:best",
    ],
    [
      "other origin",
      { origin: "http://127.0.0.1:9", source: frame, data: { type: "tovrane-game:ready", id: "snake" } },
      null,
    ],
    [
      "page origin",
      { origin: "http://localhost:5173", source: frame, data: { type: "tovrane-game:ready", id: "snake" } },
      null,
    ],
    ["other frame", { origin: BASE, source: {}, data: { type: "tovrane-game:ready", id: "snake" } }, null],
    ["no source", { origin: BASE, source: null, data: { type: "tovrane-game:ready", id: "snake" } }, null],
    ["other game", { origin: BASE, source: frame, data: { type: "tovrane-game:ready", id: "tiles" } }, null],
    ["not an object", { origin: BASE, source: frame, data: "tovrane-game:ready" }, null],
    ["array", { origin: BASE, source: frame, data: [] }, null],
    ["unknown type", { origin: BASE, source: frame, data: { type: "tovrane:hello", id: "snake" } }, null],
    [
      "best not a number",
      { origin: BASE, source: frame, data: { type: "tovrane-game:best", id: "snake", best: "9" } },
      null,
    ],
    [
      "best not finite",
      { origin: BASE, source: frame, data: { type: "tovrane-game:best", id: "snake", best: Infinity } },
      null,
    ],
  ])("%s", (_name, event, type) => {
    expect(readGameMessage(event, expected)?.type ?? null).toBe(type);
  });

  it("counts nothing without a known origin", () => {
    const event = { origin: "null", source: frame, data: { type: "tovrane-game:ready", id: "snake" } };
    expect(readGameMessage(event, { ...expected, origin: null })).toBeNull();
  });
});

describe("games model", () => {
  it("answers ready with hello carrying the stored best and the mute flag, to the server's origin only", async () => {
    const { model, frameWindow } = await openGame("snake", { stored: { [bestKey("snake")]: "7", [MUTED_KEY]: "1" } });
    expect(
      model.receive({ origin: BASE, source: frameWindow, data: { type: "tovrane-game:ready", id: "snake" } }),
    ).toBe(true);
    expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: "tovrane:hello", best: 7, muted: true }, BASE);
  });

  it.each([
    ["a fraction above the stored best is floored", "12", 12.7, "12"],
    ["a higher whole score is kept", "12", 13, "13"],
    ["a lower score changes nothing", "12", 5, "12"],
    ["a first score is kept", undefined, 4, "4"],
  ])("best: %s", async (_name, stored, reported, kept) => {
    const { model, frameWindow, storage } = await openGame("snake", {
      stored: stored === undefined ? {} : { [bestKey("snake")]: stored },
    });
    model.receive({
      origin: BASE,
      source: frameWindow,
      data: { type: "tovrane-game:best", id: "snake", best: reported },
    });
    expect(storage.values.get(bestKey("snake"))).toBe(kept);
    expect(model.getState().best.snake).toBe(Number(kept));
  });

  it("ignores messages from another origin, another frame or another game", async () => {
    const { model, frameWindow, storage } = await openGame();
    for (const event of [
      { origin: "http://127.0.0.1:1", source: frameWindow, data: { type: "tovrane-game:best", id: "snake", best: 9 } },
      { origin: BASE, source: window, data: { type: "tovrane-game:best", id: "snake", best: 9 } },
      { origin: BASE, source: frameWindow, data: { type: "tovrane-game:best", id: "tiles", best: 9 } },
    ]) {
      expect(model.receive(event)).toBe(false);
    }
    expect(storage.values.has(bestKey("snake"))).toBe(false);
    expect(frameWindow.postMessage).not.toHaveBeenCalled();
  });

  it("pauses on hiding and when the agent finishes with a game open, and shows the notice", async () => {
    const { model, frameWindow, frame } = await openGame();
    model.hidden();
    expect(frameWindow.postMessage).toHaveBeenLastCalledWith({ type: "tovrane:pause" }, BASE);
    frameWindow.postMessage.mockClear();
    model.agentBusyChanged(false, true);
    expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: "tovrane:pause" }, BASE);
    expect(model.getState().agentDoneNotice).toBe(true);
    model.agentBusyChanged(true, false);
    expect(model.getState().agentDoneNotice).toBe(false);
    model.agentBusyChanged(false, true);
    model.keepPlaying();
    expect(model.getState().agentDoneNotice).toBe(false);
    expect(frame.focus).toHaveBeenCalled();
  });

  it("sends nothing and shows no notice when the agent finishes while the list is shown", async () => {
    const { model, frameWindow, frame } = setup();
    await model.load();
    model.attachFrame(frame);
    model.agentBusyChanged(false, true);
    expect(frameWindow.postMessage).not.toHaveBeenCalled();
    expect(model.getState().agentDoneNotice).toBe(false);
  });

  it("muting with no game open only stores the flag; the next hello carries it", async () => {
    const { model, frameWindow, storage } = setup();
    await model.load();
    model.toggleMute();
    expect(storage.values.get(MUTED_KEY)).toBe("1");
    expect(frameWindow.postMessage).not.toHaveBeenCalled();
    model.choose("tiles");
    model.attachFrame({ window: frameWindow, focus: vi.fn() });
    model.receive({ origin: BASE, source: frameWindow, data: { type: "tovrane-game:ready", id: "tiles" } });
    expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: "tovrane:hello", best: 0, muted: true }, BASE);
    model.toggleMute();
    expect(frameWindow.postMessage).toHaveBeenLastCalledWith({ type: "tovrane:mute", muted: false }, BASE);
    expect(storage.values.get(MUTED_KEY)).toBe("0");
  });

  it("play in your browser pauses, then opens the game's address", async () => {
    const { model, frameWindow, doors } = await openGame("tiles");
    await model.playInBrowser();
    expect(frameWindow.postMessage).toHaveBeenCalledWith({ type: "tovrane:pause" }, BASE);
    expect(doors.openInBrowser).toHaveBeenCalledWith(`${BASE}/tiles/index.html`);
  });

  it.each<[string, { status: number; body: string }, { kind: string; games?: number; message?: string }]>([
    ["a missing games key lists nothing", { status: 200, body: "{}" }, { kind: "ready", games: 0 }],
    ["a null games key lists nothing", { status: 200, body: '{"games":null}' }, { kind: "ready", games: 0 }],
    ["404", { status: 404, body: "Not found" }, { kind: "error", message: "The game list could not be read (404)." }],
    ["bad JSON", { status: 200, body: "{" }, { kind: "error" }],
  ])("catalogue: %s", async (_name, catalogue, expected) => {
    const { model } = setup({ catalogue });
    await model.load();
    const status = model.getState().status;
    expect(status.kind).toBe(expected.kind);
    if (status.kind === "ready") expect(status.games).toHaveLength(expected.games!);
    if (status.kind === "error" && expected.message) expect(status.message).toBe(expected.message);
  });

  it("shares one load, forgets a failed one and shows a failed command's error", async () => {
    const first = setup();
    const second = setup();
    await Promise.all([first.model.load(), second.model.load()]);
    expect(first.doors.startServer).toHaveBeenCalledTimes(1);
    expect(second.doors.startServer).not.toHaveBeenCalled();

    forgetCatalogue();
    const failing = setup();
    vi.mocked(failing.doors.startServer).mockRejectedValueOnce("Games are not included in this build.");
    await failing.model.load();
    expect(failing.model.getState().status).toEqual({
      kind: "error",
      message: "Games are not included in this build.",
    });
    await failing.model.load();
    expect(failing.model.getState().status.kind).toBe("ready");
  });

  it("reads storage failures as defaults and ignores failed writes", async () => {
    const context = setup();
    context.doors.storage.getItem = () => {
      throw new Error("denied");
    };
    context.doors.storage.setItem = () => {
      throw new Error("denied");
    };
    const model = createGamesModel(context.doors);
    await model.load();
    expect(model.getState()).toMatchObject({ muted: false, best: { snake: 0, tiles: 0 } });
    expect(() => model.toggleMute()).not.toThrow();
  });
});
