// The component preview pane: the open component file rendered by the
// project's preview server in a frame on the server's own origin, sandboxed
// and never given the page's bridge, with its props, callbacks, requests and
// mocks beside it. Messages count only from that frame's window and origin.

import { ExternalLink, ListTree, Moon, RotateCw, Sun, X } from "lucide-react";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import { homeDir, openExternal, pathExists, spawnProgram, writeTextFile } from "../../invoke";
import { errorText } from "../../base/errorText";
import { isInsideFolder, nameOf } from "../../base/paths";
import { originOf } from "../../base/frameMessages";
import { aiSampleResponse } from "./previewAi";
import { installCommand, installPreviewPackages, packageManagerOf, type InstallCommand } from "./previewInstall";
import {
  isFailedRequest,
  missingProvider,
  readPreviewMessage,
  type PreviewInfo,
  type StatefulComponent,
  type StateHook,
  appliesHookField,
  hookValue,
} from "./previewMessages";
import { previewPageAddress, previewPath, previewRoot } from "./previewPaths";
import { previewServerFor } from "./previewServers";
import type { PreviewServer, PreviewServerState } from "./previewServer";
import { createPreviewModel, type LogEntry, type Viewport } from "./previewModel";
import "./componentPreview.css";
import { postNotification } from "../../frame/notifications";

const BUFFER_PUSH_MS = 300;

const VIEWPORTS: { id: Viewport; label: string; width: number | null }[] = [
  { id: "fill", label: "Fill", width: null },
  { id: "mobile", label: "390", width: 390 },
  { id: "tablet", label: "768", width: 768 },
  { id: "desktop", label: "1280", width: 1280 },
];
const SANDBOX = "allow-scripts allow-same-origin allow-forms allow-popups allow-modals";

const clock = (time: number) =>
  new Date(time).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });

/** Scale that fits a viewport of `width` into a pane `available` wide. */
export const viewportScale = (width: number | null, available: number) =>
  width === null || available <= 0 ? 1 : Math.min(1, available / width);

function useServerState(server: PreviewServer | null): PreviewServerState {
  const subscribe = useCallback(
    (listener: () => void) => (server ? server.subscribe(listener) : () => undefined),
    [server],
  );
  return useSyncExternalStore(subscribe, () => server?.getState() ?? { status: "idle" });
}

export interface ComponentPreviewPaneProps {
  projectPath: string | null;
  filePath: string;
  dirty: boolean;
  watchText: (path: string, listener: (text: string) => void) => () => void;
  viewControls: ReactNode;
  openFile: (path: string) => Promise<unknown>;
}

export function ComponentPreviewPane(props: ComponentPreviewPaneProps) {
  const { projectPath, filePath } = props;
  const [found, setFound] = useState<{ key: string; root: string } | null>(null);
  const key = `${projectPath ?? ""}|${filePath}`;
  const root = found?.key === key ? found.root : null;
  useEffect(() => {
    let live = true;
    if (!projectPath) return;
    void previewRoot(projectPath, filePath, (path) => pathExists(path)).then((folder) => {
      if (live) setFound({ key: `${projectPath}|${filePath}`, root: folder });
    });
    return () => {
      live = false;
    };
  }, [projectPath, filePath]);
  if (!projectPath || (root !== null && previewPath(root, filePath) === null)) {
    return (
      <div className="cp-pane">
        <div className="cp-toolbar">{props.viewControls}</div>
        <p className="cp-note" role="status">
          Only files inside the open project can be previewed.
        </p>
      </div>
    );
  }
  if (root === null) {
    return (
      <div className="cp-pane">
        <div className="cp-toolbar">{props.viewControls}</div>
        <p className="cp-note" role="status">
          Loading preview…
        </p>
      </div>
    );
  }
  return <PreviewWithServer key={`${root}|${filePath}`} {...props} root={root} />;
}

function PreviewWithServer({
  root,
  filePath,
  dirty,
  watchText,
  viewControls,
  openFile,
}: ComponentPreviewPaneProps & { root: string }) {
  const server = useMemo(() => previewServerFor(root), [root]);
  const state = useServerState(server);
  useEffect(() => {
    server.acquire();
    return () => server.release();
  }, [server]);

  const file = previewPath(root, filePath) ?? "/";
  const text = useRef<string | null>(null);
  const model = useMemo(() => createPreviewModel({ filePath }), [filePath]);
  const attachFrame = useCallback((element: HTMLIFrameElement | null) => model.attachFrame(element), [model]);
  const preview = useSyncExternalStore(model.subscribe, model.getState);
  const { theme, viewport, chosenExport, info, variant, renderError, log, reload, panel, components } = preview;

  const url = state.status === "ready" ? state.url : null;
  // The theme is sent to the page as it changes; a frame's address keeps the one it opened with.
  const frameKey = `${url ?? ""}|${file}|${chosenExport}|${reload}`;
  const [opened, setOpened] = useState({ key: frameKey, theme, variant });
  if (opened.key !== frameKey) setOpened({ key: frameKey, theme, variant });
  const address = url
    ? previewPageAddress({ url, file, exportName: chosenExport, variant: opened.variant, theme: opened.theme, reload })
    : null;

  // Messages from the frame.
  useEffect(() => {
    const origin = url ? originOf(url) : null;
    model.setOrigin(origin);
    const onMessage = (event: MessageEvent) => {
      const message = readPreviewMessage(event, { origin, source: model.frameWindow() });
      if (message) model.receive(message);
    };
    window.addEventListener("message", onMessage);
    return () => window.removeEventListener("message", onMessage);
  }, [url, model]);

  // Unsaved text reaches the server 300 ms after the last change; saving ends the override.
  // The text is watched once: each change both keeps it and restarts the wait of a dirty file.
  const pushed = useRef(false);
  const textChanged = useRef<(() => void) | null>(null);
  useEffect(
    () =>
      watchText(filePath, (next) => {
        if (next === text.current) return;
        text.current = next;
        textChanged.current?.();
      }),
    [filePath, watchText],
  );
  useEffect(() => {
    if (state.status !== "ready") return;
    if (!dirty) {
      if (pushed.current) {
        pushed.current = false;
        void server.pushBuffer(filePath, null);
      }
      return;
    }
    let timer: number | undefined;
    const push = () => {
      if (text.current === null) {
        timer = window.setTimeout(push, BUFFER_PUSH_MS);
        return;
      }
      pushed.current = true;
      void server.pushBuffer(filePath, text.current);
    };
    const restart = () => {
      window.clearTimeout(timer);
      timer = window.setTimeout(push, BUFFER_PUSH_MS);
    };
    textChanged.current = restart;
    restart();
    return () => {
      window.clearTimeout(timer);
      textChanged.current = null;
    };
  }, [dirty, state.status, server, filePath]);
  useEffect(
    () => () => {
      if (pushed.current) void server.pushBuffer(filePath, null);
    },
    [server, filePath],
  );

  const width = VIEWPORTS.find((entry) => entry.id === viewport)?.width ?? null;
  const stage = useRef<HTMLDivElement | null>(null);
  const [stageWidth, setStageWidth] = useState(0);
  useEffect(() => {
    const element = stage.current;
    if (!element) return;
    const observer = new ResizeObserver(() => setStageWidth(element.clientWidth));
    observer.observe(element);
    setStageWidth(element.clientWidth);
    return () => observer.disconnect();
  }, [state.status]);
  const scale = viewportScale(width, stageWidth);

  const label = info?.variants.length
    ? null
    : info?.propsSource === "types"
      ? "Props generated from types"
      : info && (!info.props || Object.keys(info.props as object).length === 0)
        ? "No props"
        : "Preview";

  return (
    <div className={`cp-pane cp-theme-${theme}`} data-testid="component-preview">
      <div className="cp-toolbar" role="toolbar" aria-label="Component preview">
        {viewControls}
        {info && info.exports.length > 1 && (
          <select
            aria-label="Export"
            value={chosenExport || info.exportName}
            onChange={(event) => model.chooseExport(event.target.value)}
          >
            {info.exports.map((name) => (
              <option key={name} value={name}>
                {name === "default" ? "default export" : name}
              </option>
            ))}
          </select>
        )}
        {info?.variants.length ? (
          <div className="cp-variants" role="tablist" aria-label="Variants">
            {info.variants.map((name) => (
              <button
                key={name}
                type="button"
                role="tab"
                aria-selected={variant === name}
                onClick={() => model.chooseVariant(name)}
              >
                {name}
              </button>
            ))}
          </div>
        ) : (
          <span className="cp-label">{label ?? "Preview"}</span>
        )}
        <span className="cp-spacer" />
        <div className="cp-group" role="group" aria-label="Viewport">
          {VIEWPORTS.map((entry) => (
            <button
              key={entry.id}
              type="button"
              aria-pressed={viewport === entry.id}
              onClick={() => model.chooseViewport(entry.id)}
            >
              {entry.label}
            </button>
          ))}
        </div>
        <button
          type="button"
          aria-label={theme === "dark" ? "Light theme" : "Dark theme"}
          title={theme === "dark" ? "Light theme" : "Dark theme"}
          onClick={model.toggleTheme}
        >
          {theme === "dark" ? <Sun size={14} aria-hidden /> : <Moon size={14} aria-hidden />}
        </button>
        <button
          type="button"
          aria-pressed={panel === "props"}
          onClick={() => model.setPanel(panel === "props" ? null : "props")}
        >
          Edit props
        </button>
        <button
          type="button"
          aria-label="Inspect and change component state"
          title="Inspect and change component state"
          aria-pressed={panel === "state"}
          onClick={() => model.setPanel(panel === "state" ? null : "state")}
        >
          <ListTree size={14} aria-hidden />
        </button>
        <button type="button" aria-label="Reload preview" title="Reload preview" onClick={model.reloadFrame}>
          <RotateCw size={14} aria-hidden />
        </button>
        <button
          type="button"
          aria-label="Open in your browser"
          title="Open in your browser"
          disabled={!address}
          onClick={() => address && void openExternal(address)}
        >
          <ExternalLink size={14} aria-hidden />
        </button>
      </div>
      <div className="cp-body">
        <div className={`cp-stage${state.status === "ready" ? " cp-stage-live" : ""}`} ref={stage} data-theme={theme}>
          {state.status === "ready" && address ? (
            <>
              <div
                className="cp-viewport"
                style={
                  width === null
                    ? undefined
                    : { width: `${width}px`, height: `${100 / scale}%`, transform: `scale(${scale})` }
                }
              >
                <iframe
                  key={frameKey}
                  ref={attachFrame}
                  title="Component preview"
                  src={address}
                  sandbox={SANDBOX}
                  onLoad={() => model.sendTheme()}
                />
              </div>
              {renderError !== null && (
                <RenderError message={renderError} server={server} openFile={openFile} onDismiss={model.dismissError} />
              )}
            </>
          ) : (
            <NotReady state={state} server={server} root={root} />
          )}
        </div>
        {panel === "state" && (
          <StatePanel components={components} onChange={(id, index, value) => model.setHookValue(id, index, value)} />
        )}
        {panel === "props" && (
          <PropsPanel
            info={info}
            text={preview.propsText}
            error={preview.propsError}
            busy={preview.aiBusy}
            onText={model.setPropsText}
            onApply={model.applyProps}
            onAi={() => void model.aiProps(text.current ?? "")}
            onReset={model.resetProps}
          />
        )}
      </div>
      <ActivityBar
        log={log}
        server={server}
        state={state}
        source={() => text.current ?? ""}
        onCreated={() => void server.retry()}
        openFile={openFile}
      />
    </div>
  );
}

function PropsPanel({
  info,
  text,
  error,
  busy,
  onText,
  onApply,
  onAi,
  onReset,
}: {
  info: PreviewInfo | null;
  text: string;
  error: string | null;
  busy: boolean;
  onText: (text: string) => void;
  onApply: () => void;
  onAi: () => void;
  onReset: () => void;
}) {
  const note =
    info?.propsSource === "variant" && info.variant
      ? `From variant “${info.variant}”`
      : info?.propsSource === "types"
        ? "Generated from TypeScript types"
        : "Edit as JSON";
  return (
    <aside className="cp-side" aria-label="Props">
      <header>
        <strong>Props</strong>
        <span>{note}</span>
      </header>
      <textarea
        aria-label="Props JSON"
        spellCheck={false}
        value={text}
        onChange={(event) => onText(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter" && (event.ctrlKey || event.metaKey)) {
            event.preventDefault();
            onApply();
          }
        }}
      />
      {error && (
        <p className="cp-error" role="alert">
          {error}
        </p>
      )}
      <div className="cp-row">
        <button type="button" onClick={onApply}>
          Apply
        </button>
        <button type="button" onClick={onAi} disabled={busy}>
          {busy ? "Generating…" : "AI props"}
        </button>
        <button type="button" onClick={onReset}>
          Reset
        </button>
      </div>
      <p className="cp-foot">
        Functions: <code>{'{"__tovraneFn":"onClick"}'}</code>
      </p>
    </aside>
  );
}

function NotReady({ state, server, root }: { state: PreviewServerState; server: PreviewServer; root: string }) {
  if (state.status !== "error") {
    return (
      <div className="cp-notice" role="status">
        <p className="cp-notice-title">Starting your project’s Vite…</p>
        <p>First start takes a few seconds; after that it’s instant.</p>
      </div>
    );
  }
  return <StartFailure code={state.code} message={state.message} server={server} root={root} />;
}

function StartFailure({
  code,
  message,
  server,
  root,
}: {
  code: string;
  message: string;
  server: PreviewServer;
  root: string;
}) {
  const [command, setCommand] = useState<InstallCommand | null>(null);
  const [allowScripts, setAllowScripts] = useState(false);
  const [running, setRunning] = useState(false);
  const [lines, setLines] = useState<string[]>([]);
  const [installError, setInstallError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  useEffect(() => {
    if (code !== "NO_VITE") return;
    let live = true;
    void packageManagerOf(root, (path) => pathExists(path)).then((manager) => {
      if (live) setCommand(installCommand(manager, allowScripts));
    });
    return () => {
      live = false;
    };
  }, [code, root, allowScripts]);
  const fallback = message
    .split("\n")
    .find((line) => /\b(npm|pnpm|yarn)\s+(i|add|install)\b/.test(line))
    ?.trim();
  const copyText = command?.shown ?? fallback ?? null;
  const install = async () => {
    if (!command) return;
    setRunning(true);
    setInstallError(null);
    setLines([]);
    try {
      await installPreviewPackages(root, command, (line) => setLines((current) => [...current, line].slice(-6)), {
        spawn: (program, args, cwd, env, onEvent) => spawnProgram(program, args, cwd, onEvent, env),
        exists: (path) => pathExists(path),
        homeFolder: () => homeDir(),
      });
      await server.retry();
    } catch (failure) {
      setInstallError(errorText(failure));
    } finally {
      setRunning(false);
    }
  };
  return (
    <div className="cp-notice" role="alert">
      <p className="cp-notice-title">Preview couldn’t start</p>
      <pre className="cp-message">{message}</pre>
      {code === "NO_VITE" && command && (
        <div className="cp-install">
          <code>{command.shown}</code>
          <label>
            <input
              type="checkbox"
              checked={allowScripts}
              disabled={running}
              onChange={(event) => setAllowScripts(event.target.checked)}
            />
            Let the packages run their install scripts
          </label>
          <button type="button" disabled={running} onClick={() => void install()}>
            {running ? "Installing…" : "Install for me"}
          </button>
          {/* A failed run's message already ends with its last lines. */}
          {(running || (lines.length > 0 && !installError)) && (
            <pre className="cp-lines">{lines.length ? lines.join("\n") : "Starting install…"}</pre>
          )}
          {installError && <p className="cp-error">{installError}</p>}
        </div>
      )}
      <div className="cp-row">
        {copyText && (
          <button
            type="button"
            onClick={() => {
              void navigator.clipboard?.writeText(copyText).then(() => {
                setCopied(true);
                window.setTimeout(() => setCopied(false), 1500);
              });
            }}
          >
            {copied ? "Copied" : "Copy command"}
          </button>
        )}
        <button type="button" onClick={() => void server.retry()}>
          Try again
        </button>
      </div>
    </div>
  );
}

function RenderError({
  message,
  server,
  openFile,
  onDismiss,
}: {
  message: string;
  server: PreviewServer;
  openFile: (path: string) => Promise<unknown>;
  onDismiss: () => void;
}) {
  const provider = missingProvider(message);
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const setup = async () => {
    if (provider === null) return;
    setBusy(true);
    setNotice(null);
    try {
      const found = await server.fetchSetup(provider);
      if (found.existing) {
        setNotice(`Add ${provider || "the provider"} to Providers in ${found.fileName}, then save.`);
        await openFile(found.existing);
        return;
      }
      if (!isInsideFolder(found.path, server.projectPath)) throw new Error("Could not create the preview setup file.");
      if (await pathExists(found.path)) {
        setNotice(`${found.fileName} already exists.`);
        return;
      }
      await writeTextFile(found.path, found.content);
      const created = found.providers.length
        ? `Created ${found.fileName} with ${found.providers.join(", ")}.`
        : `Created ${found.fileName}. Add your providers there.`;
      setNotice(created);
      // The editor moves to the new file at once, taking this pane with it: the notice outlives it.
      postNotification({ kind: "success", title: "Preview providers", body: created });
      await openFile(found.path);
      onDismiss();
      await server.retry();
    } catch (failure) {
      setNotice(errorText(failure) || "Could not create the preview setup file.");
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="cp-render-error" role="alert">
      <div className="cp-row">
        <strong>Render error</strong>
        <span className="cp-spacer" />
        <button type="button" aria-label="Dismiss error" onClick={onDismiss}>
          <X size={14} aria-hidden />
        </button>
      </div>
      <pre className="cp-message">{message.slice(0, 600)}</pre>
      {provider !== null && (
        <div className="cp-provider">
          <p>
            {provider
              ? `This component needs ${provider} from your app.`
              : "This component reads React context your app provides."}
            {" Previews get it from a tovrane.preview file that wraps every component."}
          </p>
          <button type="button" disabled={busy} onClick={() => void setup()}>
            {busy ? "Setting up…" : "Set up providers"}
          </button>
        </div>
      )}
      {notice && <p className="cp-foot">{notice}</p>}
    </div>
  );
}

function ActivityBar({
  log,
  server,
  state,
  source,
  onCreated,
  openFile,
}: {
  log: LogEntry[];
  server: PreviewServer;
  state: PreviewServerState;
  source: () => string;
  onCreated: () => void;
  openFile: (path: string) => Promise<unknown>;
}) {
  const [open, setOpen] = useState(false);
  const [notice, setNotice] = useState<{ text: string; path: string | null } | null>(null);
  const [generating, setGenerating] = useState<number | null>(null);
  const failed = log.filter((entry) => entry.request && isFailedRequest(entry.request)).length;
  const latest = log.at(-1);

  const addMock = async (entry: LogEntry, body: string | undefined, ai: boolean) => {
    const request = entry.request;
    if (!request) return;
    try {
      const added = await server.addMock({ method: request.method, url: request.url, body });
      const file = nameOf(added.path);
      setNotice({
        text: ai
          ? `Saved AI sample data as '${added.key}' in ${file}. Review it there.`
          : added.placeholder
            ? `Added '${added.key}' to ${file}. Fill in its sample response.`
            : `Saved the response as '${added.key}' in ${file}.`,
        path: added.path,
      });
      if (added.created) onCreated();
    } catch (failure) {
      setNotice({ text: errorText(failure) || "Could not save the mock.", path: null });
    }
  };

  const aiSample = async (entry: LogEntry) => {
    const request = entry.request;
    if (!request || generating !== null) return;
    setGenerating(entry.id);
    setNotice({ text: `Generating sample data for ${request.method} ${request.url}…`, path: null });
    try {
      const excerpts = await server.endpointContext({ method: request.method, url: request.url });
      const body = await aiSampleResponse({
        method: request.method,
        url: request.url,
        status: request.status || null,
        source: source(),
        excerpts,
      });
      await addMock(entry, body, true);
    } catch (failure) {
      setNotice({ text: `Could not generate sample data: ${errorText(failure)}`, path: null });
    } finally {
      setGenerating(null);
    }
  };

  return (
    <section className={`cp-activity${open ? " cp-activity-open" : ""}`} aria-label="Actions & network">
      <button type="button" className="cp-activity-summary" aria-expanded={open} onClick={() => setOpen(!open)}>
        <strong>Actions &amp; network</strong>
        <span className="cp-count">{log.length}</span>
        {failed > 0 && <span className="cp-failed">{failed} failed</span>}
        <span className="cp-latest">{latest?.text ?? ""}</span>
        {state.status === "ready" && <span className="cp-config">{state.previewConfig}</span>}
      </button>
      {open && (
        <div className="cp-activity-list">
          {notice && (
            <p className="cp-mock-notice" role="status">
              {notice.text}
              {notice.path && (
                <button type="button" onClick={() => void openFile(notice.path as string)}>
                  Open
                </button>
              )}
            </p>
          )}
          {log.length === 0 ? (
            <p className="cp-foot">Callbacks your component calls and the requests it makes show up here.</p>
          ) : (
            <ul>
              {[...log].reverse().map((entry) => {
                const request = entry.request;
                const bad = request ? isFailedRequest(request) : false;
                return (
                  <li key={entry.id} className={`cp-entry cp-entry-${entry.kind}${bad ? " cp-entry-failed" : ""}`}>
                    <time>{clock(entry.time)}</time>
                    <span className="cp-entry-text">{entry.text}</span>
                    {request && !request.mocked && (
                      <span className="cp-entry-actions">
                        <button
                          type="button"
                          onClick={() =>
                            void addMock(
                              entry,
                              request.status >= 200 && request.status < 300 ? request.body : undefined,
                              false,
                            )
                          }
                        >
                          {bad ? "Empty mock" : "Mock"}
                        </button>
                        {bad && (
                          <button type="button" disabled={generating !== null} onClick={() => void aiSample(entry)}>
                            {generating === entry.id ? "Generating…" : "AI sample"}
                          </button>
                        )}
                      </span>
                    )}
                  </li>
                );
              })}
            </ul>
          )}
        </div>
      )}
    </section>
  );
}

function StatePanel({
  components,
  onChange,
}: {
  components: StatefulComponent[] | null;
  onChange: (id: string, index: number, value: unknown) => void;
}) {
  return (
    <aside className="cp-side" aria-label="State">
      <header>
        <strong>State</strong>
        <span>Change state to reveal collapsed, hidden or step-by-step views.</span>
      </header>
      {components === null ? (
        <p className="cp-foot" role="status">
          Reading component state…
        </p>
      ) : components.length === 0 ? (
        <p className="cp-foot">
          No component in this preview holds state. Values passed as props can be changed in the Props panel.
        </p>
      ) : (
        <ul className="cp-state-list">
          {components.map((component) => (
            <li key={component.id} style={{ marginLeft: `${Math.min(component.depth, 6) * 12}px` }}>
              <strong>{component.name}</strong>
              {component.hooks.map((hook) => (
                <HookField
                  key={`${component.id}:${hook.index}`}
                  hook={hook}
                  label={`${component.name} ${hook.name} ${hook.index}`}
                  onChange={(value) => onChange(component.id, hook.index, value)}
                />
              ))}
            </li>
          ))}
        </ul>
      )}
      <p className="cp-foot">Changes apply live. Switch variant or reload to reset.</p>
    </aside>
  );
}

function HookField({ hook, label, onChange }: { hook: StateHook; label: string; onChange: (value: unknown) => void }) {
  const [draft, setDraft] = useState<{ from: string; text: string } | null>(null);
  const [bad, setBad] = useState(false);
  const text = draft && draft.from === hook.text ? draft.text : hook.text;
  if (!hook.editable) {
    return (
      <div className="cp-hook">
        <span>{hook.name}</span>
        <code>{hook.text}</code>
      </div>
    );
  }
  if (hook.kind === "boolean") {
    return (
      <label className="cp-hook">
        <span>{hook.name}</span>
        <input
          type="checkbox"
          role="switch"
          aria-label={label}
          checked={hook.value === true}
          onChange={(event) => onChange(event.target.checked)}
        />
      </label>
    );
  }
  const apply = () => {
    const parsed = hookValue(hook.kind, text);
    if ("error" in parsed) {
      setBad(true);
      return;
    }
    setBad(false);
    setDraft(null);
    onChange(parsed.value);
  };
  return (
    <label className="cp-hook">
      <span>{hook.name}</span>
      {hook.kind === "json" ? (
        <textarea
          aria-label={label}
          aria-invalid={bad}
          value={text}
          rows={Math.min(6, text.split("\n").length)}
          onChange={(event) => setDraft({ from: hook.text, text: event.target.value })}
          onBlur={apply}
          onKeyDown={(event) => {
            if (
              !appliesHookField({
                key: event.key,
                shiftKey: event.shiftKey,
                isComposing: event.nativeEvent.isComposing,
              })
            )
              return;
            // Enter applies, as in the other fields; Shift+Enter starts a new line.
            event.preventDefault();
            apply();
          }}
        />
      ) : (
        <input
          aria-label={label}
          aria-invalid={bad}
          value={text}
          onChange={(event) => setDraft({ from: hook.text, text: event.target.value })}
          onBlur={apply}
          onKeyDown={(event) => {
            if (
              appliesHookField({ key: event.key, shiftKey: event.shiftKey, isComposing: event.nativeEvent.isComposing })
            )
              apply();
          }}
        />
      )}
    </label>
  );
}
