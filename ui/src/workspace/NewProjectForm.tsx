// The home view's new-project form: a name, a project type and its technical
// stack. Creating asks for the parent folder and opens the new project.

import { useState } from "react";
import { errorText } from "../base/errorText";
import { projectNameProblem } from "./project";
import { PROJECT_TYPES } from "./templates/projectTemplates";
import "./templates/templates.css";

export function NewProjectForm({
  onCreate,
  onCancel,
}: {
  onCreate: (name: string, type: string, framework: string) => Promise<void>;
  onCancel: () => void;
}) {
  const [name, setName] = useState("");
  const [type, setType] = useState<string | null>(null);
  const [stack, setStack] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const chosen = PROJECT_TYPES.find((entry) => entry.id === type) ?? null;
  const nameProblem = name.trim() === "" ? null : projectNameProblem(name);
  const ready = name.trim() !== "" && nameProblem === null && chosen !== null && !busy;

  const create = async () => {
    if (!ready || !chosen) return;
    setBusy(true);
    setFailure(null);
    try {
      await onCreate(name.trim(), chosen.id, stack);
    } catch (error) {
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };

  return (
    <form
      className="new-project"
      aria-label="New project"
      onSubmit={(event) => {
        event.preventDefault();
        void create();
      }}
    >
      <h1>New project</h1>
      <p className="section-text">Choose a simple starting point.</p>
      <label className="template-field">
        <span>Project name</span>
        <input
          autoFocus
          placeholder="my-new-project"
          value={name}
          onChange={(event) => setName(event.target.value)}
          aria-invalid={nameProblem !== null}
        />
      </label>
      {nameProblem && (
        <p className="template-problem" role="alert">
          {nameProblem}
        </p>
      )}
      <fieldset className="template-field">
        <legend>Project type</legend>
        <div className="project-types">
          {PROJECT_TYPES.map((entry) => (
            <button
              key={entry.id}
              type="button"
              className={`project-type${entry.id === type ? " selected" : ""}`}
              aria-pressed={entry.id === type}
              onClick={() => {
                setType(entry.id);
                setStack(entry.stacks[0] ?? "");
              }}
            >
              <strong>{entry.label}</strong>
              <span className="section-text">{entry.description}</span>
            </button>
          ))}
        </div>
      </fieldset>
      {chosen && chosen.stacks.length > 0 && (
        <fieldset className="template-field">
          <legend>Technical stack</legend>
          <div className="project-stacks" role="radiogroup" aria-label="Technical stack">
            {chosen.stacks.map((label) => (
              <label key={label} className="project-stack">
                <input type="radio" name="stack" checked={label === stack} onChange={() => setStack(label)} />
                {label}
              </label>
            ))}
          </div>
        </fieldset>
      )}
      <p className="section-text">You can change the structure and tooling after the project is created.</p>
      {failure && (
        <p className="template-problem" role="alert">
          Could not create the project: {failure}
        </p>
      )}
      <div className="dialog-actions">
        <button
          type="button"
          onClick={() => {
            setType(null);
            setStack("");
            onCancel();
          }}
        >
          Cancel
        </button>
        <button type="submit" className="primary" disabled={!ready}>
          {busy ? "Creating…" : "Create project"}
        </button>
      </div>
    </form>
  );
}
