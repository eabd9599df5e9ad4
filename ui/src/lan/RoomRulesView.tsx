// The room's rules as a member sees them: the lead edits lanes, the
// cross-lane choice, what happens to finished work and the house rules;
// everyone else reads them.

import { useState } from "react";
import { roleLabel, ROLES } from "./roomBodies";
import { cleanLanePath, type AgentGit, type CrossLane, type RoomRules } from "./roomRules";

const CROSS_LANE: { value: CrossLane; label: string; hint: (lead: string) => string }[] = [
  {
    value: "ask-lead",
    label: "Ask first",
    hint: (lead) => `The agent pauses and asks ${lead} in the room chat. Approve once, or for good.`,
  },
  {
    value: "block",
    label: "Never",
    hint: () => "The agent leaves the file alone and says which teammate’s agent should do it.",
  },
  { value: "allow", label: "Allow it", hint: () => "The agent makes the change and lists the file in its summary." },
];

const AGENT_GIT: { value: AgentGit; label: string }[] = [
  { value: "push", label: "Send it to GitHub" },
  { value: "local", label: "Keep it on that computer" },
];

const laneInput = (paths: string[] | undefined) => (paths ?? []).join(", ");

function readLaneInput(value: string): string[] {
  const kept: string[] = [];
  for (const part of value.split(",")) {
    const path = cleanLanePath(part);
    if (path && !kept.includes(path)) kept.push(path);
  }
  return kept;
}

export function RoomRulesView({
  rules,
  lead,
  canEdit,
  busy,
  onSave,
}: {
  rules: RoomRules;
  lead: string;
  canEdit: boolean;
  busy: boolean;
  onSave(rules: RoomRules): void;
}) {
  const [draft, setDraft] = useState<RoomRules | null>(null);
  // Lane folders are typed as text and read when saved, so "web/" can grow into "web/src".
  const [laneTexts, setLaneTexts] = useState<Record<string, string>>({});
  const shown = draft ?? rules;
  const edit = (change: Partial<RoomRules>) => setDraft({ ...shown, ...change });
  const anyLane = Object.values(shown.lanes).some((paths) => paths.length > 0);
  const laneText = (role: string) => laneTexts[role] ?? laneInput(shown.lanes[role]);

  return (
    <details className="room-rules" data-testid="room-rules">
      <summary>Room setup</summary>
      <p className="room-meta">
        {canEdit
          ? "Give each role its folders. Agents follow this from their next task."
          : `Set by ${lead}, the room lead. You can look; only the lead can change it.`}
      </p>
      {!anyLane && <p className="room-meta">Not set up yet: agents may change the whole project.</p>}
      <fieldset disabled={!canEdit || busy}>
        {ROLES.map((role) => (
          <label key={role} className="room-rule-row">
            {roleLabel(role)} folders
            <input
              value={laneText(role)}
              placeholder="whole project"
              onChange={(event) => {
                setLaneTexts({ ...laneTexts, [role]: event.target.value });
                edit({});
              }}
            />
          </label>
        ))}
        <label className="room-rule-row">
          Outside its lane
          <select value={shown.crossLane} onChange={(event) => edit({ crossLane: event.target.value as CrossLane })}>
            {CROSS_LANE.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <p className="room-meta">{CROSS_LANE.find((choice) => choice.value === shown.crossLane)?.hint(lead)}</p>
        <label className="room-rule-row">
          Finished work
          <select value={shown.agentGit} onChange={(event) => edit({ agentGit: event.target.value as AgentGit })}>
            {AGENT_GIT.map((choice) => (
              <option key={choice.value} value={choice.value}>
                {choice.label}
              </option>
            ))}
          </select>
        </label>
        <label className="room-rule-row">
          House rules
          <textarea value={shown.notes} maxLength={4000} onChange={(event) => edit({ notes: event.target.value })} />
        </label>
      </fieldset>
      {canEdit && (
        <div className="room-actions">
          {draft && <span className="room-meta">Nothing changes for agents until you save.</span>}
          <button
            type="button"
            className="primary"
            disabled={busy || !draft}
            onClick={() => {
              if (!draft) return;
              const lanes = { ...draft.lanes };
              for (const [role, text] of Object.entries(laneTexts)) lanes[role] = readLaneInput(text);
              onSave({ ...draft, lanes });
              setDraft(null);
              setLaneTexts({});
            }}
          >
            Save setup
          </button>
        </div>
      )}
    </details>
  );
}
