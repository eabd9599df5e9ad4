// The merge's conflicted files, and for the chosen one each conflict block
// resolved with the current part, the incoming part or text of the user's.

import { useEffect, useState } from "react";
import { readTextFile, writeTextFileAtomically } from "../invoke";
import { errorText } from "../base/errorText";
import { applyResolutions, findConflictBlocks, type ConflictBlock } from "./conflicts";
import type { GitService } from "./GitService";
import type { PanelMessage } from "./panelMessages";
import { errorMessage } from "./panelMessages";

type Choice = { kind: "current" | "incoming" | "custom"; text: string } | null;

export function ConflictResolver({
  service,
  files,
  busy,
  onChanged,
  onMessage,
  run,
}: {
  service: GitService;
  files: string[];
  busy: boolean;
  /** Reloads the conflicts and refreshes the panel. */
  onChanged: () => Promise<void>;
  onMessage: (message: PanelMessage) => void;
  /** Runs one of the panel's actions (one at a time). */
  run: (work: () => Promise<void>) => Promise<void>;
}) {
  const [picked, setPicked] = useState<string | null>(null);
  const [loaded, setLoaded] = useState<{
    path: string;
    text: string;
    blocks: ConflictBlock[];
    choices: Choice[];
  } | null>(null);
  // A file resolved elsewhere (or by Apply) leaves the list and the choice.
  const chosen = picked !== null && files.includes(picked) ? picked : null;
  const current = loaded !== null && loaded.path === chosen ? loaded : null;
  const text = current?.text ?? null;
  const blocks = current?.blocks ?? [];
  const choices = current?.choices ?? [];
  const setChosen = setPicked;

  useEffect(() => {
    if (chosen === null) return undefined;
    let live = true;
    readTextFile(service.resolvePath(chosen)).then(
      (content) => {
        if (!live) return;
        const found = findConflictBlocks(content);
        setLoaded({ path: chosen, text: content, blocks: found, choices: found.map(() => null) });
      },
      (failure: unknown) =>
        live && onMessage({ type: "error", title: `Could not read ${chosen}`, detail: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [chosen, service, onMessage]);

  const choose = (index: number, choice: Choice) =>
    setLoaded(
      (earlier) =>
        earlier && {
          ...earlier,
          choices: earlier.choices.map((entry, position) => (position === index ? choice : entry)),
        },
    );
  const allResolved = blocks.length > 0 && choices.every((choice) => choice !== null);

  const apply = () =>
    run(async () => {
      if (chosen === null || text === null) return;
      try {
        const resolved = applyResolutions(
          text,
          choices.map((choice) => choice?.text ?? null),
        );
        await writeTextFileAtomically(service.resolvePath(chosen), resolved);
        await service.stageFile(chosen);
        onMessage({
          type: "success",
          title: `Resolved ${chosen}`,
          recommendation: "Continue the merge once every file is resolved.",
        });
        setChosen(null);
      } catch (failure) {
        onMessage(errorMessage(`Could not resolve ${chosen}`, failure));
      }
      await onChanged();
    });

  const mergeStep = (step: "abort" | "continue") =>
    run(async () => {
      try {
        if (step === "abort") await service.abortMerge();
        else await service.continueMerge();
        onMessage({ type: "success", title: step === "abort" ? "Merge aborted" : "Merge committed" });
      } catch (failure) {
        onMessage(
          errorMessage(step === "abort" ? "Could not abort the merge" : "Could not continue the merge", failure),
        );
      }
      await onChanged();
    });

  return (
    <section className="git-section git-conflicts" aria-label="Merge conflicts">
      <h3 className="git-section-title">Merge conflicts ({files.length})</h3>
      <ul className="git-list">
        {files.map((path) => (
          <li key={path} className={`git-row${path === chosen ? " selected" : ""}`}>
            <button
              type="button"
              className="git-row-main"
              onClick={() => setChosen(path)}
              aria-pressed={path === chosen}
            >
              <span className="git-badge conflict" aria-hidden>
                !
              </span>
              <span className="git-path">{path}</span>
            </button>
          </li>
        ))}
      </ul>
      {chosen !== null && text !== null && (
        <div className="git-conflict-file" aria-label={`Conflicts of ${chosen}`} role="group">
          {blocks.length === 0 && <p className="git-muted">No conflict markers are left in this file.</p>}
          {blocks.map((block, index) => {
            const choice = choices[index] ?? null;
            return (
              <div
                key={block.startLine}
                className="git-conflict-block"
                role="group"
                aria-label={`Conflict ${index + 1}`}
              >
                <div className="git-conflict-side">
                  <span className="git-conflict-label">Current (HEAD)</span>
                  <pre>{block.current}</pre>
                </div>
                <div className="git-conflict-side">
                  <span className="git-conflict-label">Incoming</span>
                  <pre>{block.incoming}</pre>
                </div>
                <div className="git-conflict-choices">
                  <button
                    type="button"
                    aria-pressed={choice?.kind === "current"}
                    onClick={() => choose(index, { kind: "current", text: block.current })}
                  >
                    Use current
                  </button>
                  <button
                    type="button"
                    aria-pressed={choice?.kind === "incoming"}
                    onClick={() => choose(index, { kind: "incoming", text: block.incoming })}
                  >
                    Use incoming
                  </button>
                  <button
                    type="button"
                    aria-pressed={choice?.kind === "custom"}
                    onClick={() => choose(index, { kind: "custom", text: block.current + block.incoming })}
                  >
                    Custom
                  </button>
                </div>
                {choice?.kind === "custom" && (
                  <textarea
                    className="git-input git-conflict-custom"
                    aria-label={`Custom text for conflict ${index + 1}`}
                    value={choice.text}
                    onChange={(event) => choose(index, { kind: "custom", text: event.target.value })}
                  />
                )}
              </div>
            );
          })}
          <button type="button" className="primary" disabled={busy || !allResolved} onClick={() => void apply()}>
            Apply Resolutions
          </button>
        </div>
      )}
      <div className="git-button-row">
        <button type="button" disabled={busy} onClick={() => void mergeStep("abort")}>
          Abort Merge
        </button>
        <button type="button" disabled={busy || files.length > 0} onClick={() => void mergeStep("continue")}>
          Continue Merge
        </button>
      </div>
    </section>
  );
}
