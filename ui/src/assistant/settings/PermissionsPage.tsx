// "Permissions": the agent's operating mode, budget switches and what it may
// do. Every change is saved at once.

import { isCredentialAccessAllowed, setCredentialAccessAllowed } from "./credentialAccess";
import { useState } from "react";
import { Switch } from "../../components/Switch";
import { RadioList } from "../../components/RadioList";
import { type Capabilities, getAIConfig, type OperatingMode, saveAIConfig } from "../models/catalog";
import { failureText } from "../models/failureText";
import {
  BUDGET_MAX_TOKENS,
  BUDGET_MIN_TOKENS,
  BUDGET_SLIDER_MAX_TOKENS,
  BUDGET_STEP_TOKENS,
  clampBudgetTokens,
  readAgentBudget,
  SAVE_FAILED_TEXT,
  writeAgentBudget,
} from "./aiSwitches";
import { Field, Notice } from "./fields";
import {
  COMPACTION_PERCENT_MAX,
  COMPACTION_PERCENT_MIN,
  compactionSettings,
  type CompactionSettings,
  writeCompactionSettings,
} from "../context/contextBudget";

const COMPACTION_CHOICES: number[] = [];
for (let percent = COMPACTION_PERCENT_MIN; percent <= COMPACTION_PERCENT_MAX; percent += 5)
  COMPACTION_CHOICES.push(percent);

/** When the conversation is compacted, as a share of the model's context window; empty is automatic. */
function CompactionChoice({
  label,
  value,
  onChange,
}: {
  label: string;
  value: number | undefined;
  onChange: (percent: number | null) => void;
}) {
  return (
    <Field label={label}>
      <select
        className="ai-input"
        value={value === undefined ? "" : String(value)}
        onChange={(event) => onChange(event.target.value === "" ? null : Number(event.target.value))}
      >
        <option value="">Automatic</option>
        {/* A stored value off the 5 % steps is still offered as it is. */}
        {[...new Set([...COMPACTION_CHOICES, ...(value === undefined ? [] : [value])])]
          .sort((a, b) => a - b)
          .map((percent) => (
            <option key={percent} value={String(percent)}>
              At {percent}% of the context window
            </option>
          ))}
      </select>
    </Field>
  );
}

export const OPERATING_MODES: { value: OperatingMode; label: string; text: string }[] = [
  { value: "ask", label: "Ask", text: "Confirm edits and commands" },
  { value: "auto", label: "Auto", text: "Auto edits, confirm risky ops" },
  { value: "yolo", label: "YOLO", text: "Full autonomy" },
];

function readMode(): OperatingMode {
  const mode = getAIConfig()?.operatingMode;
  return mode === "auto" || mode === "yolo" ? mode : "ask";
}

function readCapabilities(): Capabilities {
  const stored = getAIConfig()?.capabilities;
  const given = stored && typeof stored === "object" ? (stored as Partial<Capabilities>) : {};
  return {
    canWriteFiles: given.canWriteFiles !== false,
    canDeleteFiles: given.canDeleteFiles !== false,
    canExecuteCommands: given.canExecuteCommands !== false,
  };
}

export function PermissionsPage() {
  const [mode, setMode] = useState(readMode);
  const [capabilities, setCapabilities] = useState(readCapabilities);
  const [credentials, setCredentials] = useState(isCredentialAccessAllowed);
  const [budget, setBudget] = useState(readAgentBudget);
  const [tokensText, setTokensText] = useState(() => String(readAgentBudget().cloudContextBudgetTokens));
  const [notice, setNotice] = useState<{ kind: "ok" | "error"; text: string } | null>(null);
  const [compaction, setCompaction] = useState<CompactionSettings>(compactionSettings);

  const attempt = async (work: () => Promise<void>, undo: () => void) => {
    try {
      await work();
      setNotice(null);
    } catch (failure) {
      console.warn("[Permissions] Saving failed:", failureText(failure));
      undo();
      setNotice({ kind: "error", text: SAVE_FAILED_TEXT });
    }
  };

  const chooseMode = (next: OperatingMode) => {
    setMode(next);
    void attempt(
      () => saveAIConfig({ ...(getAIConfig() ?? {}), operatingMode: next }),
      () => setMode(readMode()),
    );
  };

  const changeCapability = (name: keyof Capabilities, on: boolean) => {
    const next = { ...readCapabilities(), [name]: on };
    setCapabilities(next);
    void attempt(
      () => saveAIConfig({ ...(getAIConfig() ?? {}), capabilities: next }),
      () => setCapabilities(readCapabilities()),
    );
  };

  const changeBudget = (change: Parameters<typeof writeAgentBudget>[0]) => {
    setBudget((current) => ({ ...current, ...change }));
    if (change.cloudContextBudgetTokens !== undefined)
      setTokensText(String(clampBudgetTokens(change.cloudContextBudgetTokens)));
    void attempt(
      async () => {
        setBudget(await writeAgentBudget(change));
      },
      () => {
        const stored = readAgentBudget();
        setBudget(stored);
        setTokensText(String(stored.cloudContextBudgetTokens));
      },
    );
  };

  const changeCompaction = (change: { localPercent?: number | null; cloudPercent?: number | null }) => {
    setCompaction((current) => {
      const next = { ...current };
      for (const [key, value] of Object.entries(change) as [keyof CompactionSettings, number | null][])
        if (value === null) delete next[key];
        else next[key] = value;
      return next;
    });
    void attempt(
      async () => {
        setCompaction(await writeCompactionSettings(change));
      },
      () => setCompaction(compactionSettings()),
    );
  };

  const commitTokensText = () => {
    const value = Number(tokensText.replace(/[\s,]/g, ""));
    if (!Number.isFinite(value) || tokensText.trim() === "") {
      setTokensText(String(budget.cloudContextBudgetTokens));
      return;
    }
    const rounded = Math.round(value / BUDGET_STEP_TOKENS) * BUDGET_STEP_TOKENS;
    changeBudget({ cloudContextBudgetTokens: rounded });
  };

  return (
    <section aria-labelledby="permissions-heading" className="ai-page">
      <h2 id="permissions-heading">Permissions</h2>
      <p className="section-text">What the agent may do on its own. Changes are saved at once.</p>

      <h3>Operating mode</h3>
      <RadioList
        label="Operating mode"
        name="agent-operating-mode"
        choices={OPERATING_MODES.map((entry) => [entry.value, entry.label, entry.text] as const)}
        value={mode}
        onChange={chooseMode}
      />

      <h3>Budget</h3>
      <div className="ai-switch-list">
        <Switch
          title="Budget Mode"
          text="Keep the agent's requests small to spend fewer tokens."
          checked={budget.enabled}
          onChange={(on) => changeBudget({ enabled: on })}
        />
        <Switch
          title="Cloud Context Budget"
          text="Cap how much of the conversation a cloud model is sent."
          checked={budget.cloudContextBudgetEnabled}
          onChange={(on) => changeBudget({ cloudContextBudgetEnabled: on })}
        />
      </div>
      {budget.cloudContextBudgetEnabled && (
        <div className="ai-inline indented">
          <input
            type="range"
            className="ai-range"
            aria-label="Effective context window"
            min={BUDGET_MIN_TOKENS}
            max={BUDGET_SLIDER_MAX_TOKENS}
            step={BUDGET_STEP_TOKENS}
            value={Math.min(budget.cloudContextBudgetTokens, BUDGET_SLIDER_MAX_TOKENS)}
            onChange={(event) => changeBudget({ cloudContextBudgetTokens: Number(event.target.value) })}
          />
          <input
            className="ai-input ai-number"
            type="number"
            aria-label="Effective context window in tokens"
            min={BUDGET_MIN_TOKENS}
            max={BUDGET_MAX_TOKENS}
            step={BUDGET_STEP_TOKENS}
            value={tokensText}
            onChange={(event) => setTokensText(event.target.value)}
            onBlur={commitTokensText}
            onKeyDown={(event) => {
              if (event.key === "Enter") commitTokensText();
            }}
          />
          <span className="section-text">tokens</span>
        </div>
      )}

      <h3>Context compaction</h3>
      <p className="section-text">
        When a long task nears the model&apos;s memory, older steps are folded into a summary. Automatic picks the point
        for each model.
      </p>
      <div className="ai-grid">
        <CompactionChoice
          label="Local models"
          value={compaction.localPercent}
          onChange={(percent) => changeCompaction({ localPercent: percent })}
        />
        <CompactionChoice
          label="Cloud models"
          value={compaction.cloudPercent}
          onChange={(percent) => changeCompaction({ cloudPercent: percent })}
        />
      </div>

      <h3>Capabilities</h3>
      <div className="ai-switch-list">
        <Switch
          title="File Modification"
          text="Create and edit files in the project."
          checked={capabilities.canWriteFiles}
          onChange={(on) => changeCapability("canWriteFiles", on)}
        />
        <Switch
          title="Credential files"
          text="Read and change credential files such as .env. Off keeps secrets out of the agent's reach."
          checked={credentials}
          onChange={(on) => {
            setCredentials(on);
            void attempt(
              () => setCredentialAccessAllowed(on),
              () => setCredentials(isCredentialAccessAllowed()),
            );
          }}
        />
        <Switch
          title="Terminal Execution"
          text="Run commands in the project's terminals."
          checked={capabilities.canExecuteCommands}
          onChange={(on) => changeCapability("canExecuteCommands", on)}
        />
        <Switch
          title="File Deletion"
          text="Delete files in the project."
          checked={capabilities.canDeleteFiles}
          onChange={(on) => changeCapability("canDeleteFiles", on)}
        />
      </div>
      <Notice notice={notice} />
    </section>
  );
}
