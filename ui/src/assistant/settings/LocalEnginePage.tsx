// "Local Engine": a local model server (preset, address, discovery of its
// models), the model and its settings, and the saved local models.

import { useCallback, useEffect, useRef, useState } from "react";
import { Switch } from "../../components/Switch";
import {
  DEFAULT_LOCAL_BASE_URL,
  deriveLocalThinking,
  getActiveModel,
  getAIConfig,
  getResolvedAIConfig,
  getSavedLocalModels,
  localThinkingChoices,
  NATIVE_PROXY_TRANSPORT,
  removeSavedLocalModel,
  saveActiveModel,
  saveAIConfig,
  savedLocalModelToOption,
  saveLocalModel,
  savedLocalModelId,
  type SavedLocalModel,
} from "../models/catalog";
import { createAIService } from "../models/factory";
import { failureText } from "../models/failureText";
import { forgetThinkingRefusals, getUrls } from "../models/localClient";
import { modelBaseText, unreadableAddressError } from "../models/providerBases";
import { removeLocalKey, saveLocalModelKey } from "../models/providerKeys";
import { isKeyReference } from "../models/secretStore";
import { takeNewLocalModelRequest, usePreferences } from "../../frame/preferencesStore";
import { SAVE_FAILED_TEXT } from "./aiSwitches";
import { Field, Notice, useWindowValue } from "./fields";
import {
  applyPreset,
  discoveredModelLabel,
  discoverLocalModels,
  type DiscoveredModel,
  type DiscoveredModels,
  keptThinking,
  LOCAL_PRESETS,
  localFormProblem,
  presetOf,
  type PresetId,
  thinkingRefused,
  unreachableText,
} from "./localEngine";

export const TEST_MESSAGE = "Hello! This is a test message.";

interface Draft {
  baseUrl: string;
  runtime: string;
  model: string;
  name: string;
  thinking: string;
  thinkingOptions: string[] | undefined;
  supportsImages: boolean;
  /** A key typed here; empty keeps the stored one. */
  apiKey: string;
  storedKey: unknown;
  maxOutputTokens: string;
  contextWindow: string;
  streaming: boolean;
  transport: string;
  toolMode: "hybrid" | "native";
  protocolMode: string;
  textFallback: boolean;
  repairs: number;
}

const text = (value: unknown) => (typeof value === "string" ? value : "");
const numberText = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? String(value) : "");

/** The stored model's form; `fresh` is the form of a new model, with nothing of the stored one. */
function readDraft(fresh = false): Draft {
  const config = fresh ? {} : (getAIConfig() ?? {});
  const local = config.provider === "local";
  const active = fresh ? undefined : getActiveModel();
  const repairs = typeof config.localMaxProtocolRepairs === "number" ? config.localMaxProtocolRepairs : 4;
  return {
    baseUrl: text(config.baseUrl) || DEFAULT_LOCAL_BASE_URL,
    runtime: text(config.localRuntime) || "auto",
    model: local ? text(config.openaiModel) : "",
    name: active?.category === "local" && active.label !== active.model ? active.label : "",
    thinking: deriveLocalThinking(config),
    thinkingOptions: Array.isArray(config.localThinkingOptions)
      ? config.localThinkingOptions.filter((value): value is string => typeof value === "string")
      : undefined,
    supportsImages: config.localSupportsImages === true,
    apiKey: "",
    storedKey: config.localApiKey,
    maxOutputTokens: numberText(config.maxOutputTokens),
    contextWindow: numberText(config.localContextWindowTokens),
    streaming: config.localStreaming !== false,
    transport: config.localStreamingTransport === "browser" ? "browser" : NATIVE_PROXY_TRANSPORT,
    toolMode: config.localToolMode === "native" ? "native" : "hybrid",
    protocolMode:
      config.localProtocolMode === "native-strict" || config.localProtocolMode === "text-validated"
        ? config.localProtocolMode
        : "auto",
    textFallback: config.localAllowTextToolFallback === true,
    repairs: Math.max(0, Math.min(8, Math.floor(repairs))),
  };
}

/** The key a request of this page would carry: the one typed, else the stored placeholder. */
function keyForRequests(draft: Draft): string {
  if (draft.apiKey.trim()) return draft.apiKey.trim();
  return isKeyReference(draft.storedKey) ? "" : text(draft.storedKey);
}

function savedModelOf(draft: Draft, localApiKey: unknown): Omit<SavedLocalModel, "id"> {
  const model: Omit<SavedLocalModel, "id"> = {
    model: draft.model.trim(),
    // Stored as the page reads it, the form every request is sent to.
    baseUrl: modelBaseText(draft.baseUrl) ?? draft.baseUrl.trim(),
    supportsImages: draft.supportsImages,
    toolMode: draft.toolMode,
    protocolMode: draft.protocolMode,
    allowTextToolFallback: draft.textFallback,
    maxProtocolRepairs: draft.repairs,
    localRuntime: draft.runtime,
    localThinking: draft.thinking,
    localStreaming: draft.streaming,
    localStreamingTransport: draft.transport,
  };
  if (draft.name.trim()) model.name = draft.name.trim();
  if (typeof localApiKey === "string" && localApiKey) model.localApiKey = localApiKey;
  if (draft.thinkingOptions) model.localThinkingOptions = draft.thinkingOptions;
  if (draft.contextWindow.trim()) model.localContextWindowTokens = Number(draft.contextWindow);
  if (draft.maxOutputTokens.trim()) model.maxOutputTokens = Number(draft.maxOutputTokens);
  return model;
}

/** The key the saved model keeps: a key typed here goes to that model's own keyring entry. */
async function keyToSave(draft: Draft, id: string): Promise<unknown> {
  const typed = draft.apiKey.trim();
  // "lm-studio" is the placeholder servers ignore, not a secret.
  if (typed === "lm-studio") return typed;
  if (typed) return saveLocalModelKey(id, typed);
  return draft.storedKey;
}

type Discovery =
  | { state: "idle" }
  | { state: "running" }
  | { state: "done"; list: DiscoveredModels }
  | { state: "failed"; text: string };

async function findModels(baseUrl: string, key: string): Promise<Discovery> {
  if (modelBaseText(baseUrl) === null) return { state: "failed", text: unreadableAddressError(baseUrl).message };
  try {
    return { state: "done", list: await discoverLocalModels(baseUrl, key) };
  } catch (failure) {
    console.warn("[LocalEngine] Model discovery failed:", failureText(failure));
    return { state: "failed", text: unreachableText(baseUrl) };
  }
}

type TestOutcome =
  { state: "running" } | { state: "ok"; reply: string } | { state: "failed"; text: string } | { state: "mock" };

/** The section; a request for a new model starts the page afresh, with nothing of the stored one. */
export function LocalEngineSection() {
  const { newLocalModel } = usePreferences();
  const [form, setForm] = useState({ key: 0, fresh: newLocalModel, seen: newLocalModel });
  if (newLocalModel !== form.seen)
    setForm(newLocalModel ? { key: form.key + 1, fresh: true, seen: true } : { ...form, seen: false });
  return <LocalEnginePage key={form.key} fresh={form.fresh} />;
}

export function LocalEnginePage({ fresh = false }: { fresh?: boolean }) {
  const [draft, setDraft] = useState(() => readDraft(fresh));
  const [discovery, setDiscovery] = useState<Discovery>(() =>
    readDraft(fresh).baseUrl.trim() ? { state: "running" } : { state: "idle" },
  );
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const [test, setTest] = useState<TestOutcome | null>(null);
  const [refusalCleared, setRefusalCleared] = useState(0);
  const saved = useWindowValue(getSavedLocalModels, ["tovrane-local-models-changed"]);
  const round = useRef(0);
  const change = (patch: Partial<Draft>) => setDraft((current) => ({ ...current, ...patch }));

  const discover = useCallback((baseUrl: string, key: string) => {
    const mine = ++round.current;
    const settle = (next: Discovery) => {
      if (mine === round.current) setDiscovery(next);
    };
    if (baseUrl.trim() === "") {
      settle({ state: "idle" });
      return;
    }
    settle({ state: "running" });
    void findModels(baseUrl, key).then(settle);
  }, []);
  useEffect(() => {
    if (fresh) takeNewLocalModelRequest();
    const first = readDraft(fresh);
    const mine = ++round.current;
    if (first.baseUrl.trim() === "") return;
    // The look taken on opening stays quiet when no server answers: the user has not asked for anything yet.
    void findModels(first.baseUrl, keyForRequests(first)).then((next) => {
      if (mine === round.current) setDiscovery(next.state === "failed" ? { state: "idle" } : next);
    });
  }, [fresh]);

  // The recognised preset until the user picks one: a kept custom address would otherwise read as "Other".
  const [chosenPreset, setChosenPreset] = useState<PresetId | null>(null);
  const preset = chosenPreset ?? presetOf(draft.runtime, draft.baseUrl);
  const choosePreset = (id: PresetId) => {
    setChosenPreset(id);
    const next = { ...draft, ...applyPreset(draft, id), thinkingOptions: undefined };
    setDraft(next);
    discover(next.baseUrl, keyForRequests(next));
  };

  const chooseModel = (entry: DiscoveredModel, server: DiscoveredModels["server"]) => {
    if (server !== "lm-studio") {
      change({ model: entry.id });
      return;
    }
    change({
      model: entry.id,
      thinkingOptions: entry.thinkingOptions,
      supportsImages: entry.vision === true,
      thinking: keptThinking(draft.thinking, draft.runtime, entry.thinkingOptions),
    });
  };

  const save = async () => {
    const problem = localFormProblem(draft);
    if (problem) {
      setNotice({ kind: "error", text: problem });
      return;
    }
    try {
      const id = savedLocalModelId(savedModelOf(draft, draft.storedKey));
      const localApiKey = await keyToSave(draft, id);
      const entry = await saveLocalModel({ ...savedModelOf(draft, localApiKey), id });
      await saveActiveModel(savedLocalModelToOption(entry));
      await saveAIConfig({
        ...(getAIConfig() ?? {}),
        localApiKey,
        localProtocolMode: draft.protocolMode,
        localAllowTextToolFallback: draft.textFallback,
        localMaxProtocolRepairs: draft.repairs,
      });
      change({ apiKey: "", storedKey: localApiKey });
      setNotice({ kind: "ok", text: `${entry.name || entry.model} was saved and is now active.` });
    } catch (failure) {
      console.warn("[LocalEngine] Saving the local model failed:", failureText(failure));
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const runTest = async () => {
    setTest({ state: "running" });
    // The page's server and model as typed, also before a model is picked: the address is what is tested.
    const config = getResolvedAIConfig(
      savedLocalModelToOption({ id: "local-test", ...savedModelOf(draft, draft.storedKey) }),
    );
    if (draft.apiKey.trim()) config.apiKey = draft.apiKey.trim();
    if (config.provider === "mock") {
      setTest({ state: "mock" });
      return;
    }
    try {
      const reply = await createAIService(config).sendMessage(TEST_MESSAGE);
      setTest(
        reply && reply.trim()
          ? { state: "ok", reply: reply.slice(0, 60) }
          : { state: "failed", text: "No response received" },
      );
    } catch (failure) {
      setTest({ state: "failed", text: failureText(failure) });
    }
  };

  const removeStoredKey = async () => {
    try {
      await removeLocalKey(draft.storedKey);
      await saveAIConfig({ ...(getAIConfig() ?? {}), localApiKey: "" });
      change({ apiKey: "", storedKey: "" });
    } catch (failure) {
      console.warn("[LocalEngine] Removing the key failed:", failureText(failure));
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const activateSaved = async (entry: SavedLocalModel) => {
    try {
      await saveActiveModel(savedLocalModelToOption(entry));
      setDraft(readDraft());
      setNotice({ kind: "ok", text: `${entry.name || entry.model} is now active.` });
    } catch {
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const choices = localThinkingChoices(draft.runtime, draft.thinkingOptions);
  void refusalCleared;
  const refused = thinkingRefused(draft.baseUrl, draft.model, draft.thinking);
  const discovered = discovery.state === "done" ? discovery.list : null;
  const hasStoredKey = isKeyReference(draft.storedKey);

  return (
    <section aria-labelledby="local-engine-heading" className="ai-page">
      <h2 id="local-engine-heading">Local Engine</h2>
      <p className="section-text">Run models on your own machine or a server on your network.</p>

      <h3>Server</h3>
      <div className="ai-segments" role="radiogroup" aria-label="Server">
        {LOCAL_PRESETS.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="radio"
            aria-checked={preset === entry.id}
            className={preset === entry.id ? "selected" : ""}
            onClick={() => choosePreset(entry.id)}
          >
            {entry.label}
          </button>
        ))}
      </div>
      <div className="ai-inline">
        <Field label="Address">
          <input
            className="ai-input"
            value={draft.baseUrl}
            placeholder="http://localhost:1234/v1"
            spellCheck={false}
            onChange={(event) => change({ baseUrl: event.target.value })}
          />
        </Field>
        <button
          type="button"
          onClick={() => discover(draft.baseUrl, keyForRequests(draft))}
          disabled={discovery.state === "running"}
        >
          {discovery.state === "running" ? "Looking…" : "Find models"}
        </button>
      </div>
      {discovery.state === "failed" && <p className="ai-notice error">{discovery.text}</p>}

      <h3>Model</h3>
      {discovered && discovered.models.length === 0 && <p className="section-text">The server lists no models.</p>}
      {discovered && discovered.models.length > 0 && (
        <div className="ai-model-list" role="radiogroup" aria-label="Models on the server">
          {discovered.models.map((entry) => (
            <label key={entry.id} className="radio-row">
              <input
                type="radio"
                name="local-discovered-model"
                checked={draft.model === entry.id}
                onChange={() => chooseModel(entry, discovered.server)}
              />
              <span>{discoveredModelLabel(entry)}</span>
            </label>
          ))}
        </div>
      )}
      <div className="ai-grid">
        <Field label="Model name">
          <input
            className="ai-input"
            value={draft.model}
            placeholder="Type the model's name or choose one above"
            spellCheck={false}
            onChange={(event) => change({ model: event.target.value })}
          />
        </Field>
        <Field label="Display name" hint="Optional; shown in the model picker.">
          <input className="ai-input" value={draft.name} onChange={(event) => change({ name: event.target.value })} />
        </Field>
      </div>

      {choices.length === 0 ? (
        <p className="section-text">This model does not think before answering.</p>
      ) : (
        <Field label="Thinking">
          <select
            className="ai-input"
            value={draft.thinking}
            onChange={(event) => change({ thinking: event.target.value })}
          >
            {choices.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label} — {choice.hint}
              </option>
            ))}
          </select>
        </Field>
      )}
      {refused && (
        <p className="ai-notice error">
          This model did not accept that thinking setting, so it uses its own default.{" "}
          <button
            type="button"
            onClick={() =>
              void forgetThinkingRefusals(getUrls(draft.baseUrl).root, draft.model.trim()).then(() =>
                setRefusalCleared((count) => count + 1),
              )
            }
          >
            Try again
          </button>
        </p>
      )}
      <Switch
        title="Images"
        text="The model can read images you attach."
        checked={draft.supportsImages}
        onChange={(on) => change({ supportsImages: on })}
      />

      <details className="ai-more">
        <summary>More settings</summary>
        <div className="ai-grid">
          <Field
            label="API key"
            hint={
              hasStoredKey
                ? "A key is saved in the keyring. Type a new one to replace it."
                : "Most local servers need none."
            }
          >
            <input
              className="ai-input"
              type="password"
              autoComplete="off"
              value={draft.apiKey}
              placeholder={hasStoredKey ? "Saved" : "None"}
              onChange={(event) => change({ apiKey: event.target.value })}
            />
          </Field>
          <Field label="Longest reply (tokens)" hint="Empty lets the server decide.">
            <input
              className="ai-input"
              inputMode="numeric"
              value={draft.maxOutputTokens}
              onChange={(event) => change({ maxOutputTokens: event.target.value })}
            />
          </Field>
          <Field label="Memory (context window)" hint="At least 16,000 tokens.">
            <input
              className="ai-input"
              inputMode="numeric"
              value={draft.contextWindow}
              placeholder="70,000"
              onChange={(event) => change({ contextWindow: event.target.value })}
            />
          </Field>
          <Field label="Tool mode">
            <select
              className="ai-input"
              value={draft.toolMode}
              onChange={(event) => change({ toolMode: event.target.value === "native" ? "native" : "hybrid" })}
            >
              <option value="hybrid">Through text</option>
              <option value="native">Built-in tool calls</option>
            </select>
          </Field>
          <Field label="Protocol mode">
            <select
              className="ai-input"
              value={draft.protocolMode}
              onChange={(event) => change({ protocolMode: event.target.value })}
            >
              <option value="auto">Automatic</option>
              <option value="native-strict">Built-in calls only</option>
              <option value="text-validated">Check text calls</option>
            </select>
          </Field>
          <Field label="Repairs" hint="Times the agent asks the model to fix a broken tool call (0 to 8).">
            <input
              className="ai-input"
              type="number"
              min={0}
              max={8}
              step={1}
              value={draft.repairs}
              onChange={(event) =>
                change({ repairs: event.target.value === "" ? Number.NaN : Number(event.target.value) })
              }
            />
          </Field>
        </div>
        {hasStoredKey && (
          <button type="button" onClick={() => void removeStoredKey()}>
            Remove the saved key
          </button>
        )}
        <Switch
          title="Streaming"
          text="Show the answer while it is written."
          checked={draft.streaming}
          onChange={(on) => change({ streaming: on })}
        />
        <Switch
          title="Text fallback"
          text="Accept tool calls written as text when built-in calls fail."
          checked={draft.textFallback}
          onChange={(on) => change({ textFallback: on })}
        />
      </details>

      <div className="ai-actions ai-actions-pinned">
        <button type="button" className="primary" onClick={() => void save()}>
          Save and use this model
        </button>
        <button type="button" onClick={() => void runTest()} disabled={test?.state === "running"}>
          {test?.state === "running" ? "Testing…" : "Test"}
        </button>
      </div>
      <Notice notice={notice} />
      {test && test.state !== "running" && (
        <p className={`ai-notice ${test.state === "failed" ? "error" : "ok"}`} role="status">
          {test.state === "ok" && `It works. Reply: “${test.reply}...”`}
          {test.state === "failed" && `Failed: ${test.text}`}
          {test.state === "mock" && "Mock service is always available"}
        </p>
      )}

      <h3>Saved local models</h3>
      {saved.length === 0 ? (
        <p className="section-text">No local models saved yet.</p>
      ) : (
        <ul className="ai-saved-list">
          {saved.map((entry) => (
            <li key={entry.id}>
              <span>
                <strong>{entry.name || entry.model}</strong>
                <span className="section-text">{entry.baseUrl}</span>
              </span>
              <button
                type="button"
                onClick={() => void activateSaved(entry)}
                aria-label={`Use ${entry.name || entry.model}`}
              >
                Use
              </button>
              <button
                type="button"
                onClick={() =>
                  void removeSavedLocalModel(entry.id).catch(() => setNotice({ kind: "error", text: SAVE_FAILED_TEXT }))
                }
                aria-label={`Remove ${entry.name || entry.model}`}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
