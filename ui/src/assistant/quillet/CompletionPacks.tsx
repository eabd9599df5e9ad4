// The completion packs of the Copilot section: the user's packs with their
// switches, a form to write or change one, import and export.

import { useEffect, useState, useSyncExternalStore } from "react";
import { createStore } from "../../base/store";
import { errorText } from "../../base/errorText";
import { onWindowEvent } from "../../base/windowEvents";
import { pickFile, readTextFile, writeTextFileAtomically } from "../../invoke";
import { chooseFolder } from "../../frame/pathChooser";
import { Field, Notice } from "../settings/fields";
import { BUILT_IN_PACKS, type UserPack, type UserPackRule } from "./packRules";
import { EXPORT_ALL_FILE_NAME, exportFileName, newPack, newRule, readImport, refusalOf, tidyPack } from "./packEditor";
import { packStore, PACKS_CHANGED_EVENT } from "./packStore";

type NoticeState = { kind: "ok" | "error"; text: string } | null;

const packList = createStore<readonly UserPack[]>([]);

const splitList = (text: string) => text.split(",").map((entry) => entry.trim());

function RuleForm({
  rule,
  onChange,
  onRemove,
}: {
  rule: UserPackRule;
  onChange(rule: UserPackRule): void;
  onRemove(): void;
}) {
  return (
    <fieldset className="pack-rule">
      <legend>{rule.title || rule.id}</legend>
      <div className="copilot-fields">
        <Field label="Rule id">
          <input
            className="ai-input"
            value={rule.id}
            onChange={(event) => onChange({ ...rule, id: event.target.value })}
          />
        </Field>
        <Field label="Rule title">
          <input
            className="ai-input"
            value={rule.title ?? ""}
            onChange={(event) => onChange({ ...rule, title: event.target.value })}
          />
        </Field>
        <Field label="Trigger pattern" hint="A regular expression tested against the text before the cursor.">
          <input
            className="ai-input"
            value={rule.linePrefixPattern}
            onChange={(event) => onChange({ ...rule, linePrefixPattern: event.target.value })}
          />
        </Field>
        <Field label="Flags">
          <input
            className="ai-input ai-number"
            value={rule.flags ?? ""}
            onChange={(event) => onChange({ ...rule, flags: event.target.value })}
          />
        </Field>
      </div>
      <Field label="Insertion" hint="${indent}, ${nextIndent} and ${currentWord} are filled in.">
        <textarea
          className="ai-input"
          rows={3}
          value={rule.insertText}
          onChange={(event) => onChange({ ...rule, insertText: event.target.value })}
        />
      </Field>
      <label className="radio-row">
        <input
          type="checkbox"
          checked={rule.replace === "currentWord"}
          onChange={(event) => onChange({ ...rule, replace: event.target.checked ? "currentWord" : "cursor" })}
        />
        <span>Replace the word just typed</span>
      </label>
      <button type="button" onClick={onRemove}>
        Remove rule
      </button>
    </fieldset>
  );
}

function PackForm({ initial, onDone }: { initial: UserPack; onDone(notice: NoticeState): void }) {
  const [pack, setPack] = useState(initial);
  const [notice, setNotice] = useState<NoticeState>(null);
  const save = async () => {
    const refusal = refusalOf(pack);
    if (refusal) return setNotice({ kind: "error", text: refusal });
    try {
      await packStore.upsert(tidyPack(pack));
      onDone({ kind: "ok", text: "Completion pack saved." });
    } catch (failure) {
      setNotice({ kind: "error", text: errorText(failure) });
    }
  };
  return (
    <form
      className="pack-form"
      aria-label="Completion pack"
      onSubmit={(event) => {
        event.preventDefault();
        void save();
      }}
    >
      <div className="copilot-fields">
        <Field label="Pack id">
          <input
            className="ai-input"
            value={pack.id}
            onChange={(event) => setPack({ ...pack, id: event.target.value })}
          />
        </Field>
        <Field label="Pack name">
          <input
            className="ai-input"
            value={pack.name}
            onChange={(event) => setPack({ ...pack, name: event.target.value })}
          />
        </Field>
        <Field label="Languages" hint="Editor language ids, separated by commas; empty or * for any.">
          <input
            className="ai-input"
            value={(pack.languageIds ?? []).join(", ")}
            onChange={(event) => setPack({ ...pack, languageIds: splitList(event.target.value) })}
          />
        </Field>
        <Field label="File extensions" hint="Separated by commas; empty or * for any.">
          <input
            className="ai-input"
            value={(pack.fileExtensions ?? []).join(", ")}
            onChange={(event) => setPack({ ...pack, fileExtensions: splitList(event.target.value) })}
          />
        </Field>
      </div>
      <Field label="Description">
        <input
          className="ai-input"
          value={pack.description ?? ""}
          onChange={(event) => setPack({ ...pack, description: event.target.value })}
        />
      </Field>
      {pack.rules.map((rule, index) => (
        <RuleForm
          key={index}
          rule={rule}
          onChange={(next) => setPack({ ...pack, rules: pack.rules.map((entry, at) => (at === index ? next : entry)) })}
          onRemove={() => setPack({ ...pack, rules: pack.rules.filter((_entry, at) => at !== index) })}
        />
      ))}
      <Notice notice={notice} />
      <div className="pack-actions">
        <button
          type="button"
          onClick={() => setPack({ ...pack, rules: [...pack.rules, newRule(pack.rules.length + 1)] })}
        >
          Add rule
        </button>
        <button type="submit">Save pack</button>
        <button type="button" onClick={() => onDone(null)}>
          Cancel
        </button>
      </div>
    </form>
  );
}

async function exportTo(fileName: string, value: unknown): Promise<string | null> {
  const folder = await chooseFolder("Choose a folder for the export");
  if (!folder) return null;
  const path = `${folder.replace(/[\\/]+$/, "")}/${fileName}`;
  await writeTextFileAtomically(path, JSON.stringify(value, null, 2));
  return path;
}

export function CompletionPacks() {
  const packs = useSyncExternalStore(packList.subscribe, packList.getSnapshot);
  const [editing, setEditing] = useState<UserPack | null>(null);
  const [notice, setNotice] = useState<NoticeState>(null);
  useEffect(() => {
    void packStore.load().then(
      (loaded) => packList.set([...loaded]),
      () => undefined,
    );
    return onWindowEvent(PACKS_CHANGED_EVENT, (next) => packList.set(Array.isArray(next) ? [...next] : []));
  }, []);
  const run = (work: () => Promise<string | null>) =>
    void work().then(
      (text) => text && setNotice({ kind: "ok", text }),
      (failure: unknown) => setNotice({ kind: "error", text: errorText(failure) }),
    );
  const importFile = async () => {
    const path = await pickFile("Import completion packs", [{ name: "Completion packs", extensions: ["json"] }]);
    if (!path) return null;
    let result: ReturnType<typeof readImport>;
    try {
      result = readImport(await readTextFile(path));
    } catch (failure) {
      return `Import failed: ${errorText(failure) || "Invalid JSON file"}`;
    }
    for (const pack of result.packs) await packStore.upsert(pack);
    return result.message;
  };

  if (editing)
    return (
      <PackForm
        initial={editing}
        onDone={(done) => {
          setEditing(null);
          setNotice(done);
        }}
      />
    );
  return (
    <div className="completion-packs">
      <p className="section-text">
        Built in: {BUILT_IN_PACKS.map((pack) => pack.name).join(", ")}. Your own packs are tried first.
      </p>
      {packs.length === 0 ? (
        <p className="section-text">You have no completion packs of your own yet.</p>
      ) : (
        <ul className="pack-list" aria-label="Your completion packs">
          {packs.map((pack) => (
            <li key={pack.id}>
              <label className="radio-row">
                <input
                  type="checkbox"
                  checked={pack.enabled !== false}
                  onChange={() =>
                    run(async () => (await packStore.upsert({ ...pack, enabled: pack.enabled === false }), null))
                  }
                />
                <span>
                  <strong>{pack.name}</strong>
                  <span className="section-text">{pack.description || "Custom local completion pack."}</span>
                </span>
              </label>
              <button type="button" onClick={() => setEditing(pack)}>
                Edit
              </button>
              <button
                type="button"
                onClick={() =>
                  run(async () => {
                    const path = await exportTo(exportFileName(pack.id), pack);
                    return path && `Exported to ${path}.`;
                  })
                }
              >
                Export
              </button>
              <button
                type="button"
                onClick={() => run(async () => (await packStore.remove(pack.id), "Completion pack removed."))}
              >
                Remove
              </button>
            </li>
          ))}
        </ul>
      )}
      <Notice notice={notice} />
      <div className="pack-actions">
        <button type="button" onClick={() => setEditing(newPack(Date.now()))}>
          New pack
        </button>
        <button type="button" onClick={() => run(importFile)}>
          Import…
        </button>
        <button
          type="button"
          disabled={packs.length === 0}
          onClick={() =>
            run(async () => {
              const path = await exportTo(EXPORT_ALL_FILE_NAME, packs);
              return path && `Exported to ${path}.`;
            })
          }
        >
          Export all
        </button>
      </div>
    </div>
  );
}
