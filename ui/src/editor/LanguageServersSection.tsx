// The "Language Servers" section of Preferences: each server the editor has
// started or tried for this window's project, with its state and why.

import { useProblems } from "./problemsStore";
import "./editor.css";

export function LanguageServersSection() {
  const { statuses } = useProblems();
  return (
    <section aria-labelledby="language-servers-heading">
      <h2 id="language-servers-heading">Language Servers</h2>
      <p className="section-text">
        Servers start when you open a file of their language and run in its project folder. Without one, the editor
        keeps its own syntax checks.
      </p>
      {statuses.length === 0 ? (
        <p className="section-text">No language server has been started for this window yet.</p>
      ) : (
        <ul className="language-servers" aria-label="Language servers">
          {statuses.map((entry) => (
            <li key={`${entry.language}:${entry.root}`} className={`language-server ${entry.status}`}>
              <div className="language-server-head">
                <strong>{entry.language}</strong>
                <span className="language-server-state">{entry.status === "active" ? "Active" : "Unavailable"}</span>
              </div>
              <div className="language-server-root" title={entry.root}>
                {entry.root}
              </div>
              <div className="section-text">{entry.detail}</div>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}
