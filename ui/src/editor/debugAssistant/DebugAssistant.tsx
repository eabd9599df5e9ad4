// The debug assistant's dialog: the error text (pasted, or sent from the
// terminal or the problems list), the fields read from it, the recipes, and
// the proposal with its confidence, evidence and changed lines. "Review in
// editor" makes it a pending change reviewed block by block; no file changes
// until the user accepts.

import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { errorText } from "../../base/errorText";
import { nameOf, relativePath, samePath } from "../../base/paths";
import { onWindowEvent } from "../../base/windowEvents";
import { OPEN_DEBUG_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { readDir, readTextFile, statPath } from "../../invoke";
import { useWindowProject } from "../../frame/project";
import { editorStore, useEditor } from "../editorStore";
import { pendingChanges } from "../pendingChanges";
import { editWorkers, reviewHash } from "../../base/editWorkers";
import {
  analyse,
  changedSpan,
  draftWithParsedFields,
  NO_RECIPE,
  parseError,
  RECIPES,
  resolveFailingFile,
  type Draft,
  type Proposal,
  type RecipeDoors,
} from "./debugRecipes";

let scoreSeq = 0;

/** Syntax diagnostics of a script from the editor's own TypeScript service, weighted as the recipes need. */
async function parserScore(path: string, text: string): Promise<{ score: number; missing: number }> {
  const { monaco } = await import("../monacoHost");
  const extension = /\.([cm]?[jt]sx?)$/i.exec(path)?.[1]?.toLowerCase() ?? "ts";
  const script = extension.includes("js")
    ? extension.endsWith("x")
      ? "jsx"
      : "js"
    : extension.endsWith("x")
      ? "tsx"
      : "ts";
  scoreSeq += 1;
  // Not a file: a trial text is no file of the project, and its problems belong in no list of files.
  const uri = monaco.Uri.from({ scheme: "tovrane-debug-trial", path: `/${scoreSeq}/trial.${script}` });
  const model = monaco.editor.createModel(text, script.startsWith("js") ? "javascript" : "typescript", uri);
  try {
    const workers = script.startsWith("js")
      ? await monaco.languages.typescript.getJavaScriptWorker()
      : await monaco.languages.typescript.getTypeScriptWorker();
    const worker = await workers(uri);
    const diagnostics = await worker.getSyntacticDiagnostics(uri.toString());
    let score = 0;
    let missing = 0;
    for (const diagnostic of diagnostics) {
      score += diagnostic.code === 1005 ? 3 : diagnostic.code === 1109 || diagnostic.code === 1128 ? 2 : 1;
      if (diagnostic.code === 1005) missing += 1;
    }
    return { score, missing };
  } finally {
    model.dispose();
  }
}

const doors: RecipeDoors = {
  exists: (path) =>
    statPath(path).then(
      (status) => status.isFile,
      () => false,
    ),
  readText: async (path) => (await readTextFile(path)) as string,
  topFolders: async (project) =>
    (await readDir(project)).filter((entry) => entry.isDirectory).map((entry) => entry.path),
  score: parserScore,
};

/** Saves the named file's open buffer first when it holds unsaved edits (found by the editor's own path rule). */
async function saveIfOpen(path: string | undefined) {
  const tab = path ? editorStore.getState().tabs.find((entry) => samePath(entry.path, path)) : undefined;
  if (tab?.dirty) await editorStore.save(tab.path);
}

/** The recipes the assistant tries, with what each repairs. */
function RecipeList() {
  return (
    <details className="debug-recipes">
      <summary>Recipes</summary>
      <ul>
        {RECIPES.map((recipe) => (
          <li key={recipe.id}>
            <strong>{recipe.title}</strong> — {recipe.description}
          </li>
        ))}
      </ul>
    </details>
  );
}

/** The proposal: its confidence, evidence and the changed lines side by side. */
function ProposalCard({ proposal, shownPath }: { proposal: Proposal; shownPath: (path: string) => string }) {
  const span = changedSpan(proposal.originalContent, proposal.modifiedContent);
  return (
    <section className="debug-proposal" aria-label="Proposal">
      <div className="debug-proposal-head">
        <strong>{proposal.title}</strong>
        <span>{Math.round(proposal.confidence * 100)}% confidence</span>
      </div>
      <p>Target · {shownPath(proposal.targetPath)}</p>
      <p>{proposal.summary}</p>
      <ul className="debug-evidence">
        {proposal.evidence.map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      <p className="debug-span">
        Proposed change · lines {span.from}-{span.to}
      </p>
      <div className="debug-sides">
        <pre aria-label="Before">{span.old.join("\n")}</pre>
        <pre aria-label="After">{span.next.join("\n")}</pre>
      </div>
      <p className="dialog-caption">
        Approval required. This opens a review in the editor. No file is changed until you accept the diff.
      </p>
    </section>
  );
}

export function DebugAssistant() {
  const project = useWindowProject().path;
  const { selected } = useEditor();
  const [open, setOpen] = useState(false);
  const [draft, setDraft] = useState<Draft>({ errorText: "" });
  const [busy, setBusy] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [proposal, setProposal] = useState<Proposal | null>(null);
  /** The latest resolution of a named file; an older one arriving late is dropped. */
  const resolving = useRef(0);

  /** A file name as a compiler prints it becomes the project's file, shown in the File field. */
  function resolveShown(name: string | undefined) {
    resolving.current += 1;
    const mine = resolving.current;
    if (!name || !project) return;
    void resolveFailingFile(name, project, doors).then(
      (path) => {
        if (mine !== resolving.current || path === name) return;
        setDraft((current) => (current.failingFile === name ? { ...current, failingFile: path } : current));
      },
      () => undefined,
    );
  }

  /** Every edit makes the shown proposal stale: it goes, and Analyze runs on the new fields. */
  function edit(next: Draft) {
    setDraft(next);
    setProposal(null);
    setNotice(null);
  }

  useEffect(
    () =>
      onWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, (sent) => {
        const named = draftWithParsedFields(sent ?? {}, sent?.errorText ?? "");
        // The file defaults to the one open in the editor.
        const next = { ...named, failingFile: named.failingFile || (selected ?? undefined) };
        edit(next);
        resolveShown(next.failingFile);
        setOpen(true);
      }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selected, project],
  );

  /** A new error text fills the fields with what it names. */
  function update(errorText: string) {
    const parsed = parseError(errorText);
    const next = {
      ...draft,
      errorText,
      failingFile: parsed.failingFile ?? draft.failingFile,
      failingLine: parsed.failingLine ?? draft.failingLine,
      badSymbol: parsed.badSymbol ?? draft.badSymbol,
      sourceModule: parsed.sourceModule ?? draft.sourceModule,
    };
    edit(next);
    // Again for each edit: a key handled before an answer was drawn puts the bare name back.
    if (parsed.failingFile !== undefined) resolveShown(next.failingFile);
  }

  async function run() {
    if (!project) {
      setNotice("Open a project first.");
      return;
    }
    setBusy(true);
    setNotice(null);
    setProposal(null);
    try {
      const named = draft.failingFile || parseError(draft.errorText).failingFile;
      const file = named ? await resolveFailingFile(named, project, doors) : undefined;
      await saveIfOpen(file);
      const found = await analyse({ ...draft, failingFile: file }, project, doors);
      if (found) setProposal(found);
      else setNotice(NO_RECIPE);
    } catch (failure) {
      setNotice(errorText(failure));
    } finally {
      setBusy(false);
    }
  }

  async function review(found: Proposal) {
    try {
      await saveIfOpen(found.targetPath);
      const analysis = await editWorkers.analyseChange(found.originalContent, found.modifiedContent);
      pendingChanges.set(found.targetPath, {
        original: found.originalContent,
        modified: found.modifiedContent,
        type: "write",
        baseHash: reviewHash(found.originalContent),
        originalExists: true,
        linesAdded: analysis.added,
        linesDeleted: analysis.deleted,
        lineSummary: analysis.lineSummary,
      });
      setOpen(false);
      editorStore.openFileAt(found.targetPath);
    } catch (failure) {
      setNotice(errorText(failure));
    }
  }

  const shownPath = (path: string) => (project ? relativePath(path, project) || nameOf(path) : path);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog debug-assistant" aria-describedby={undefined}>
          <Dialog.Title>Deterministic Debug Assistant</Dialog.Title>
          <p className="dialog-caption">Deterministic · no model call</p>
          <ol className="debug-steps" aria-label="Steps">
            <li className={proposal ? undefined : "current"}>Describe</li>
            <li className={busy ? "current" : undefined}>Verify</li>
            <li className={proposal ? "current" : undefined}>Review</li>
          </ol>
          <label className="debug-field">
            Error text
            <textarea
              rows={5}
              value={draft.errorText}
              placeholder="Paste a compiler or terminal error"
              onChange={(event) => update(event.target.value)}
            />
          </label>
          <div className="debug-row">
            <label className="debug-field">
              File
              <input
                value={draft.failingFile ?? ""}
                onChange={(event) => edit({ ...draft, failingFile: event.target.value || undefined })}
              />
            </label>
            <label className="debug-field narrow">
              Line
              <input
                inputMode="numeric"
                value={draft.failingLine ?? ""}
                onChange={(event) =>
                  edit({
                    ...draft,
                    failingLine: Number(event.target.value) > 0 ? Number(event.target.value) : undefined,
                  })
                }
              />
            </label>
          </div>
          <div className="debug-row">
            <label className="debug-field">
              Symbol
              <input
                value={draft.badSymbol ?? ""}
                onChange={(event) => edit({ ...draft, badSymbol: event.target.value || undefined })}
              />
            </label>
            <label className="debug-field">
              Module
              <input
                value={draft.sourceModule ?? ""}
                onChange={(event) => edit({ ...draft, sourceModule: event.target.value || undefined })}
              />
            </label>
          </div>
          <RecipeList />
          {notice && (
            <p className="debug-notice" role="alert">
              {notice}
            </p>
          )}
          {proposal && <ProposalCard proposal={proposal} shownPath={shownPath} />}
          <div className="dialog-actions">
            <button type="button" onClick={() => setOpen(false)}>
              Close
            </button>
            <button
              type="button"
              className={proposal ? undefined : "primary"}
              disabled={busy}
              onClick={() => void run()}
            >
              {busy ? "Analyzing..." : "Analyze with recipes"}
            </button>
            {proposal && (
              <button type="button" className="primary" onClick={() => void review(proposal)}>
                Review in editor
              </button>
            )}
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
