// The memory panel of one project: the journal's entries with filters, edit
// and remove, the memory mode, export and import of memory files, and the AI
// scan with its editable draft.

import * as Dialog from "@radix-ui/react-dialog";
import { Brain, Download, Pencil, Trash2, Upload, X } from "lucide-react";
import { useEffect, useMemo, useState, useSyncExternalStore } from "react";
import { ChoiceDialog } from "../../../components/ConfirmDialog";
import { pickFile } from "../../../invoke/services";
import { chooseFolder } from "../../../frame/pathChooser";
import { nameOf } from "../../../base/paths";
import { MEMORY_IMPORTANCE, MEMORY_MODES, MEMORY_TYPES, type MemoryEntry } from "../journal";
import { createProjectMemory } from "../projectMemory";
import { clearAiScanState, getAiScanState, runProjectScan, saveAiScanDraft, startAiProjectScan } from "../scans";
import { createMemoryPanelStore, type EntryDraft, type MemoryPanelDoors } from "./memoryPanelStore";
import {
  cardFacts,
  filterEntries,
  MODE_TEXTS,
  STRONG_PASSKEY_DIGITS,
  typeFilters,
  WEAK_PASSKEY_NOTE,
} from "./panelModel";
import "./memoryPanel.css";

export type { MemoryPanelDoors } from "./memoryPanelStore";

export function shellPanelDoors(): MemoryPanelDoors {
  const memory = createProjectMemory();
  return {
    memory,
    runScan: (projectPath) => runProjectScan(projectPath, { memory }),
    startAiScan: (projectPath, brief) => startAiProjectScan(projectPath, { memory, brief, force: true }),
    saveDraft: (projectPath, draft) => saveAiScanDraft(projectPath, draft, { memory }),
    clearScan: clearAiScanState,
    scanState: getAiScanState,
    pickFolder: (title) => chooseFolder(title),
    pickFile,
    now: () => new Date(),
  };
}

const digitsOnly = (text: string) => text.replace(/\D/g, "").slice(0, 16);

function PasskeyField({ label, value, onChange }: { label: string; value: string; onChange: (next: string) => void }) {
  const press = (key: string) => onChange(digitsOnly(value + key));
  return (
    <div className="memory-passkey">
      <label>
        {label}
        <input
          type="password"
          inputMode="numeric"
          autoComplete="off"
          value={value}
          onChange={(event) => onChange(digitsOnly(event.target.value))}
        />
      </label>
      <div className="memory-keypad" role="group" aria-label={`${label} keypad`}>
        {["1", "2", "3", "4", "5", "6", "7", "8", "9"].map((digit) => (
          <button key={digit} type="button" onClick={() => press(digit)}>
            {digit}
          </button>
        ))}
        <button type="button" onClick={() => onChange("")}>
          Clear
        </button>
        <button type="button" onClick={() => press("0")}>
          0
        </button>
        <button type="button" aria-label="Delete last digit" onClick={() => onChange(value.slice(0, -1))}>
          ⌫
        </button>
      </div>
    </div>
  );
}

const draftOf = (entry: MemoryEntry): EntryDraft => ({
  title: entry.title,
  summary: entry.summary,
  content: entry.content,
  type: entry.type,
  importance: entry.importance,
});

function EntryEditor({
  initial,
  withKind,
  saveLabel,
  onSave,
  onCancel,
}: {
  initial: EntryDraft;
  withKind: boolean;
  saveLabel: string;
  onSave: (draft: EntryDraft) => void;
  onCancel: () => void;
}) {
  const [draft, setDraft] = useState(initial);
  const change = (key: keyof EntryDraft) => (event: { target: { value: string } }) =>
    setDraft((current) => ({ ...current, [key]: event.target.value }));
  return (
    <form
      className="memory-editor"
      onSubmit={(event) => {
        event.preventDefault();
        onSave(draft);
      }}
    >
      <label>
        Title
        <input value={draft.title} onChange={change("title")} />
      </label>
      <label>
        Summary
        <textarea rows={3} value={draft.summary} onChange={change("summary")} />
      </label>
      <label>
        Content
        <textarea rows={6} value={draft.content} onChange={change("content")} />
      </label>
      {withKind && (
        <div className="memory-editor-row">
          <label>
            Type
            <select value={draft.type} onChange={change("type")}>
              {MEMORY_TYPES.map((type) => (
                <option key={type} value={type}>
                  {type}
                </option>
              ))}
            </select>
          </label>
          <label>
            Importance
            <select value={draft.importance} onChange={change("importance")}>
              {MEMORY_IMPORTANCE.map((importance) => (
                <option key={importance} value={importance}>
                  {importance}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
      <div className="dialog-actions">
        <button type="button" onClick={onCancel}>
          {withKind ? "Cancel" : "Skip"}
        </button>
        <button type="submit" className="primary">
          {saveLabel}
        </button>
      </div>
    </form>
  );
}

function MemoryCard({ entry, onEdit, onRemove }: { entry: MemoryEntry; onEdit: () => void; onRemove: () => void }) {
  const facts = cardFacts(entry);
  return (
    <article className="memory-card" aria-label={entry.title}>
      <div className="memory-card-meta">
        <span className="memory-badge">{facts.type}</span>
        <span>{facts.time}</span>
        {facts.status && <span className="memory-flag">{facts.status}</span>}
        {facts.imported && <span className="memory-flag">Imported</span>}
        {facts.importance && <span className={`memory-flag importance-${facts.importance}`}>{facts.importance}</span>}
        <span className="memory-card-actions">
          <button type="button" className="icon" aria-label={`Edit ${entry.title}`} onClick={onEdit}>
            <Pencil size={13} aria-hidden />
          </button>
          <button type="button" className="icon" aria-label={`Remove ${entry.title}`} onClick={onRemove}>
            <Trash2 size={13} aria-hidden />
          </button>
        </span>
      </div>
      <h3>{entry.title}</h3>
      <p className="memory-card-summary">{entry.summary}</p>
      {(facts.files.length > 0 || facts.git) && (
        <div className="memory-card-foot">
          {facts.files.map((file) => (
            <code key={file}>{file}</code>
          ))}
          {facts.moreFiles > 0 && <span>+{facts.moreFiles}</span>}
          {facts.git && <span className="memory-git">{facts.git}</span>}
        </div>
      )}
    </article>
  );
}

export function MemoryPanel({
  projectPath,
  onClose,
  doors: givenDoors,
}: {
  projectPath: string;
  onClose: () => void;
  doors?: MemoryPanelDoors;
}) {
  const doors = useMemo(() => givenDoors ?? shellPanelDoors(), [givenDoors]);
  const store = useMemo(() => createMemoryPanelStore(projectPath, doors), [projectPath, doors]);
  const { entries, mode, type, text, editing, removing, notice, form, label, passkey, brief, scan } =
    useSyncExternalStore(store.subscribe, store.getState);

  useEffect(() => store.start(), [store]);

  const filters = useMemo(() => typeFilters(entries ?? []), [entries]);
  const shown = useMemo(() => filterEntries(entries ?? [], type, text), [entries, type, text]);

  const projectName = nameOf(projectPath) || projectPath;
  const scanning = scan.status === "running";

  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog memory-panel">
          <header className="memory-head">
            <div>
              <Dialog.Title>Project Memory</Dialog.Title>
              <Dialog.Description className="memory-project">{projectName}</Dialog.Description>
            </div>
            <div className="memory-head-actions">
              <button type="button" onClick={store.runAiScan} disabled={scanning || mode === "off"}>
                <Brain size={14} aria-hidden /> {scanning ? "AI scan running…" : "AI scan"}
              </button>
              <button type="button" onClick={store.toggleExport}>
                <Upload size={14} aria-hidden /> Export
              </button>
              <button type="button" onClick={() => void store.startImport()}>
                <Download size={14} aria-hidden /> Import
              </button>
              <Dialog.Close asChild>
                <button type="button" className="icon" aria-label="Close">
                  <X size={14} aria-hidden />
                </button>
              </Dialog.Close>
            </div>
          </header>

          <div className="memory-mode" role="radiogroup" aria-label="Memory mode">
            {MEMORY_MODES.map((choice) => (
              <button
                key={choice}
                type="button"
                role="radio"
                aria-checked={mode === choice}
                className={mode === choice ? "selected" : undefined}
                onClick={() => void store.chooseMode(choice)}
              >
                {choice}
              </button>
            ))}
            <span className="memory-mode-text">{MODE_TEXTS[mode]}</span>
          </div>

          <p className="memory-notice" role="status">
            {notice}
          </p>

          {scan.status === "idle" && mode !== "off" && (
            <label className="memory-brief">
              Project brief for the AI scan (optional)
              <input value={brief} onChange={(event) => store.setBrief(event.target.value)} />
            </label>
          )}
          {scan.status === "running" && <p className="memory-scan">The selected model is inspecting the project…</p>}
          {scan.status === "error" && (
            <div className="memory-scan memory-scan-error" role="alert">
              <span>AI scan failed: {scan.error}</span>
              <button type="button" onClick={store.clearScan}>
                Dismiss
              </button>
            </div>
          )}
          {scan.status === "ready" && (
            <section className="memory-draft" aria-label="AI scan draft">
              <h3>AI scan draft</h3>
              <EntryEditor
                key={scan.completedAt}
                initial={draftOf(scan.draft)}
                withKind={false}
                saveLabel="Save memory"
                onSave={(edited) => void store.saveDraft(scan.draft, edited)}
                onCancel={store.clearScan}
              />
            </section>
          )}

          {form.kind === "export" && (
            <form
              className="memory-form"
              aria-label="Export project memory"
              onSubmit={(event) => {
                event.preventDefault();
                void store.runExport();
              }}
            >
              <label>
                Label (optional)
                <input value={label} onChange={(event) => store.setLabel(event.target.value)} />
              </label>
              <PasskeyField label="Passkey (optional, 4-16 numbers)" value={passkey} onChange={store.setPasskey} />
              {passkey.length > 0 && passkey.length < STRONG_PASSKEY_DIGITS && (
                <p className="memory-warning">{WEAK_PASSKEY_NOTE}</p>
              )}
              <div className="dialog-actions">
                <button type="button" onClick={store.closeForm}>
                  Cancel
                </button>
                <button type="submit" className="primary">
                  Export…
                </button>
              </div>
            </form>
          )}
          {form.kind === "import-passkey" && (
            <form
              className="memory-form"
              aria-label="Unlock memory collection"
              onSubmit={(event) => {
                event.preventDefault();
                store.submitImportPasskey(form.file);
              }}
            >
              <p>This memory collection is locked.</p>
              <PasskeyField label="Passkey" value={passkey} onChange={store.setPasskey} />
              <div className="dialog-actions">
                <button type="button" onClick={store.closeForm}>
                  Cancel
                </button>
                <button type="submit" className="primary">
                  Unlock and import
                </button>
              </div>
            </form>
          )}

          <div className="memory-filters">
            <div className="memory-types" role="group" aria-label="Memory types">
              {filters.map((filter) => (
                <button
                  key={filter.type}
                  type="button"
                  aria-pressed={type === filter.type}
                  className={type === filter.type ? "selected" : undefined}
                  onClick={() => store.setType(filter.type)}
                >
                  {filter.label} <span className="memory-count">{filter.count}</span>
                </button>
              ))}
            </div>
            <input
              type="search"
              aria-label="Filter memories"
              placeholder="Filter memories"
              value={text}
              onChange={(event) => store.setText(event.target.value)}
            />
          </div>

          <div className="memory-list">
            {entries === null && <p className="memory-empty">Loading project memory…</p>}
            {entries !== null && shown.length === 0 && (
              <p className="memory-empty">
                {entries.length === 0 ? "No project memory yet." : "No memories match the filter."}
              </p>
            )}
            {shown.map((entry) =>
              editing === entry.id ? (
                <EntryEditor
                  key={entry.id}
                  initial={draftOf(entry)}
                  withKind
                  saveLabel="Save"
                  onSave={(draft) => void store.saveEdit(entry, draft)}
                  onCancel={() => store.edit(null)}
                />
              ) : (
                <MemoryCard
                  key={entry.id}
                  entry={entry}
                  onEdit={() => store.edit(entry.id)}
                  onRemove={() => store.askRemove(entry)}
                />
              ),
            )}
          </div>

          <ChoiceDialog
            open={removing !== null}
            title="Remove this memory?"
            subtitle={removing?.title}
            choices={[
              { label: "Cancel", value: false },
              { label: "Remove", value: true, primary: true },
            ]}
            dismissValue={false}
            onAnswer={store.answerRemove}
          />
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
