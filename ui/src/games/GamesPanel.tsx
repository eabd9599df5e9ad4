// The games panel: the list of the catalogue's games and one game at a time
// in a frame on the games server's own origin, sandboxed, never given the
// page's bridge. It stays mounted while hidden so a running game keeps its
// state and hears the pause.

import { ArrowLeft, ChevronRight, ExternalLink, Gamepad2, Volume2, VolumeX, X } from "lucide-react";
import { useEffect, useMemo, useRef, useSyncExternalStore } from "react";
import { startGamesServer } from "../invoke/commands/games";
import { openExternal, shellHttpFetch } from "../invoke/services";
import { createGamesModel, DEFAULT_ACCENT, type GamesDoors, type GamesModel } from "./gamesModel";
import "./games.css";

const CATALOGUE_TIME_LIMIT_MS = 10_000;

function pageDoors(): GamesDoors {
  return {
    startServer: () => startGamesServer(),
    fetchText: async (url) => {
      const response = await shellHttpFetch({
        url,
        headers: { "Cache-Control": "no-store" },
        timeoutMs: CATALOGUE_TIME_LIMIT_MS,
      });
      return { status: response.status, body: response.body ?? "" };
    },
    openInBrowser: (url) => openExternal(url),
    storage: {
      getItem: (key) => window.localStorage.getItem(key),
      setItem: (key, value) => window.localStorage.setItem(key, value),
    },
  };
}

export interface GamesPanelProps {
  visible: boolean;
  agentBusy: boolean;
  onClose: () => void;
}

export function GamesPanel({ visible, agentBusy, onClose }: GamesPanelProps) {
  const model = useMemo<GamesModel>(() => createGamesModel(pageDoors()), []);
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const frame = useRef<HTMLIFrameElement>(null);
  const game = model.selectedGame();
  const url = model.selectedUrl();

  useEffect(() => void model.load(), [model]);

  const wasVisible = useRef(visible);
  useEffect(() => {
    if (wasVisible.current && !visible) model.hidden();
    wasVisible.current = visible;
  }, [visible, model]);

  const wasBusy = useRef(agentBusy);
  useEffect(() => {
    if (wasBusy.current !== agentBusy) model.agentBusyChanged(agentBusy, wasBusy.current);
    wasBusy.current = agentBusy;
  }, [agentBusy, model]);

  // Listen only while a game is open.
  const open = game !== null && url !== null;
  useEffect(() => {
    if (!open) return undefined;
    const onMessage = (event: MessageEvent) => void model.receive(event);
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [open, model]);

  const attach = (element: HTMLIFrameElement | null) => {
    (frame as { current: HTMLIFrameElement | null }).current = element;
    model.attachFrame(
      element
        ? {
            get window() {
              return element.contentWindow;
            },
            focus: () => {
              element.focus();
              element.contentWindow?.focus();
            },
          }
        : null,
    );
  };

  const title = game?.title ?? "Games";
  return (
    <section className="games-panel" aria-label="Games" data-testid="games-panel">
      <header className="games-header">
        {game ? (
          <button type="button" className="tool-button" aria-label="All games" title="All games" onClick={model.back}>
            <ArrowLeft size={15} aria-hidden />
          </button>
        ) : (
          <span className="games-header-icon" aria-hidden>
            <Gamepad2 size={15} />
          </span>
        )}
        <h2 className="games-title">{title}</h2>
        <div className="games-header-tools">
          <button
            type="button"
            className="tool-button"
            aria-label={state.muted ? "Turn sound on" : "Mute games"}
            title={state.muted ? "Turn sound on" : "Mute games"}
            aria-pressed={state.muted}
            onClick={model.toggleMute}
          >
            {state.muted ? <VolumeX size={15} aria-hidden /> : <Volume2 size={15} aria-hidden />}
          </button>
          {game && (
            <button
              type="button"
              className="tool-button"
              aria-label="Play in your browser"
              title="Play in your browser"
              onClick={() =>
                void model.playInBrowser().catch((failure: unknown) => console.warn("[Games] Not opened:", failure))
              }
            >
              <ExternalLink size={15} aria-hidden />
            </button>
          )}
          <button type="button" className="tool-button" aria-label="Close" title="Close" onClick={onClose}>
            <X size={15} aria-hidden />
          </button>
        </div>
      </header>

      {open && state.status.kind === "ready" ? (
        <div className="games-stage">
          <iframe
            key={game.id + url}
            ref={attach}
            className="games-frame"
            title={game.title}
            src={url}
            sandbox="allow-scripts allow-same-origin allow-pointer-lock"
            allow="autoplay; gamepad"
            referrerPolicy="no-referrer"
            onLoad={model.frameLoaded}
          />
          {state.agentDoneNotice && (
            <div className="games-notice" role="status">
              <span>The agent is done. Your game is paused.</span>
              <button type="button" className="primary" onClick={model.keepPlaying}>
                Keep playing
              </button>
            </div>
          )}
        </div>
      ) : (
        <div className="games-list-view">
          {state.status.kind === "loading" && <p className="games-muted">Loading games…</p>}
          {state.status.kind === "error" && (
            <div className="games-error" role="alert">
              <p>Games could not be opened.</p>
              <p className="games-muted">{state.status.message}</p>
              <button type="button" className="primary" onClick={() => void model.load()}>
                Try again
              </button>
            </div>
          )}
          {state.status.kind === "ready" &&
            (state.status.games.length === 0 ? (
              <p className="games-muted">No games in this build yet.</p>
            ) : (
              <ul className="games-list">
                {state.status.games.map((entry) => {
                  const best = state.best[entry.id] ?? 0;
                  return (
                    <li key={entry.id}>
                      <button type="button" className="games-entry" onClick={() => model.choose(entry.id)}>
                        <span className="games-badge" style={{ background: entry.accent || DEFAULT_ACCENT }}>
                          <Gamepad2 size={16} aria-hidden />
                        </span>
                        <span className="games-entry-text">
                          <span className="games-entry-title">
                            {entry.title}
                            {best > 0 && <span className="games-best">Best {best}</span>}
                          </span>
                          {entry.description && <span className="games-muted">{entry.description}</span>}
                          {entry.controls && <span className="games-controls">{entry.controls}</span>}
                        </span>
                        <ChevronRight size={15} aria-hidden className="games-chevron" />
                      </button>
                    </li>
                  );
                })}
              </ul>
            ))}
          <p className="games-note">Games pause when you click back into your work, and when the agent finishes.</p>
        </div>
      )}
    </section>
  );
}
