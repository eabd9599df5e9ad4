// "Search Keys": the web search fallback keys (kept in the keyring), the
// search order, the number of results and the Exa search type.

import { useState } from "react";
import { getAIConfig, saveAIConfig } from "../models/catalog";
import { failureText } from "../models/failureText";
import { isKeyReference, saveSecret } from "../models/secretStore";
import { SAVE_FAILED_TEXT } from "./aiSwitches";
import { Field, Notice } from "./fields";

export const SEARCH_ORDERS = [
  { value: "auto", label: "Automatic" },
  { value: "exa", label: "Exa first" },
  { value: "tavily", label: "Tavily first" },
  { value: "duckduckgo", label: "DuckDuckGo only" },
] as const;

export const EXA_SEARCH_TYPES = ["auto", "fast", "instant", "deep-lite", "deep", "deep-reasoning"] as const;

interface SearchForm {
  exaKey: string;
  tavilyKey: string;
  order: string;
  results: string;
  exaType: string;
}

function readForm(): SearchForm {
  const config = getAIConfig() ?? {};
  const order = SEARCH_ORDERS.some((entry) => entry.value === config.webSearchProvider)
    ? String(config.webSearchProvider)
    : "auto";
  const exaType = (EXA_SEARCH_TYPES as readonly unknown[]).includes(config.exaSearchType)
    ? String(config.exaSearchType)
    : "auto";
  const results = typeof config.webSearchMaxResults === "number" ? config.webSearchMaxResults : 6;
  return { exaKey: "", tavilyKey: "", order, results: String(results), exaType };
}

export const RESULTS_RANGE_TEXT = "The number of results must be a whole number from 3 to 10.";

/** Writes the search settings; a typed key goes to the keyring and only its reference to the configuration. */
export async function saveSearchSettings(form: SearchForm): Promise<void> {
  const results = Number(form.results);
  if (!/^\d+$/.test(form.results.trim()) || results < 3 || results > 10) throw new RangeError(RESULTS_RANGE_TEXT);
  const config = { ...(getAIConfig() ?? {}) };
  if (form.exaKey.trim()) config.exaApiKey = await saveSecret("exa", form.exaKey);
  if (form.tavilyKey.trim()) config.tavilyApiKey = await saveSecret("tavily", form.tavilyKey);
  await saveAIConfig({
    ...config,
    webSearchProvider: form.order,
    webSearchMaxResults: results,
    exaSearchType: form.exaType,
  });
}

export function SearchKeysPage() {
  const [form, setForm] = useState(readForm);
  const [stored, setStored] = useState(() => {
    const config = getAIConfig() ?? {};
    return { exa: isKeyReference(config.exaApiKey), tavily: isKeyReference(config.tavilyApiKey) };
  });
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const change = (patch: Partial<SearchForm>) => setForm((current) => ({ ...current, ...patch }));

  const save = async () => {
    try {
      await saveSearchSettings(form);
      const config = getAIConfig() ?? {};
      setStored({ exa: isKeyReference(config.exaApiKey), tavily: isKeyReference(config.tavilyApiKey) });
      change({ exaKey: "", tavilyKey: "" });
      setNotice({ kind: "ok", text: "Saved on this device." });
    } catch (failure) {
      if (failure instanceof RangeError) setNotice({ kind: "error", text: failure.message });
      else {
        console.warn("[SearchKeys] Saving failed:", failureText(failure));
        setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
      }
    }
  };

  const removeKey = async (service: "exa" | "tavily") => {
    try {
      const reference = await saveSecret(service, "");
      await saveAIConfig({ ...(getAIConfig() ?? {}), [service === "exa" ? "exaApiKey" : "tavilyApiKey"]: reference });
      setStored((current) => ({ ...current, [service]: false }));
    } catch (failure) {
      console.warn("[SearchKeys] Removing a key failed:", failureText(failure));
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const keyField = (service: "exa" | "tavily", label: string, value: string, onChange: (text: string) => void) => (
    <div className="ai-inline">
      <Field
        label={label}
        hint={stored[service] ? "A key is saved in the keyring. Type a new one to replace it." : undefined}
      >
        <input
          className="ai-input"
          type="password"
          autoComplete="off"
          value={value}
          placeholder={stored[service] ? "Saved" : "Not set"}
          onChange={(event) => onChange(event.target.value)}
        />
      </Field>
      {stored[service] && (
        <button type="button" onClick={() => void removeKey(service)} aria-label={`Remove the ${label}`}>
          Remove
        </button>
      )}
    </div>
  );

  return (
    <section aria-labelledby="search-keys-heading" className="ai-page">
      <h2 id="search-keys-heading">Search Keys</h2>
      <p className="section-text">
        Keys for the agent's web search when the cloud search is not available. Keys stay in this device's keyring.
      </p>
      {keyField("exa", "Exa API key", form.exaKey, (text) => change({ exaKey: text }))}
      {keyField("tavily", "Tavily API key", form.tavilyKey, (text) => change({ tavilyKey: text }))}
      <div className="ai-grid">
        <Field label="Search order">
          <select className="ai-input" value={form.order} onChange={(event) => change({ order: event.target.value })}>
            {SEARCH_ORDERS.map((entry) => (
              <option key={entry.value} value={entry.value}>
                {entry.label}
              </option>
            ))}
          </select>
        </Field>
        <Field label="Results per search" hint="3 to 10.">
          <input
            className="ai-input"
            type="number"
            min={3}
            max={10}
            value={form.results}
            onChange={(event) => change({ results: event.target.value })}
          />
        </Field>
        <Field label="Exa search type">
          <select
            className="ai-input"
            value={form.exaType}
            onChange={(event) => change({ exaType: event.target.value })}
          >
            {EXA_SEARCH_TYPES.map((value) => (
              <option key={value} value={value}>
                {value}
              </option>
            ))}
          </select>
        </Field>
      </div>
      <div className="ai-actions">
        <button type="button" className="primary" onClick={() => void save()}>
          Save locally on this device
        </button>
      </div>
      <Notice notice={notice} />
    </section>
  );
}
