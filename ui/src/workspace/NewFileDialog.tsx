// "New File from Template...": a name, a starter and its content, created in
// the explorer's active folder (the project root when none is focused). The
// same dialog names the file a new editor tab is first saved to.

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useState, useSyncExternalStore } from "react";
import { errorText } from "../base/errorText";
import { pathExists } from "../invoke";
import { isMacPlatform } from "../frame/shortcuts";
import { activeExplorer } from "./activeExplorer";
import { joinPath, relativePath } from "../base/paths";
import { useProject } from "./project";
import { FILE_TEMPLATES, fileNameProblem, finalFileName, templateLabel } from "./templates/fileTemplates";
import "./templates/templates.css";
import {
  currentNewFileRequest,
  createFileHandlerWhenLent,
  type NewFileRequest,
  setNewFileRequest,
  settleNewFileRequest,
  subscribeNewFileRequest,
} from "./newFileRequest";

/** Creates the file with its content; refuses a name that is taken rather than overwrite it. */
export async function createFileFromTemplate(folder: string, name: string, content: string): Promise<string> {
  const problem = fileNameProblem(name);
  if (problem) throw new Error(problem);
  const path = joinPath(folder, finalFileName(name));
  if (await pathExists(path)) throw new Error("A file or folder with that name already exists.");
  // The window's file-change handler writes it, stages it for review and tells the editor and tree.
  const handler = await createFileHandlerWhenLent();
  await handler(path, content);
  return path;
}

export function NewFileDialog() {
  const current = useSyncExternalStore(subscribeNewFileRequest, currentNewFileRequest);
  const shown = current !== null;
  const saving = current?.kind === "save" ? current : null;
  const { projectPath } = useProject();
  const [name, setName] = useState("");
  const [content, setContent] = useState("");
  const [busy, setBusy] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const [folder, setFolder] = useState<string | null>(null);
  const [seen, setSeen] = useState<NewFileRequest | null>(null);
  if (current !== seen) {
    setSeen(current);
    // The active folder is the one in focus when the dialog opens.
    if (current) setFolder(projectPath ? (activeExplorer()?.targetFolder() ?? projectPath) : null);
    if (current?.kind === "save") setName(`${current.name}.txt`);
  }

  const close = () => {
    setNewFileRequest(null);
    setName("");
    setContent("");
    setFailure(null);
  };
  const nameProblem = name.trim() === "" ? null : fileNameProblem(name);
  const disabled = projectPath === null || folder === null;
  const canCreate = !disabled && name.trim() !== "" && nameProblem === null && !busy;

  const create = async () => {
    if (!canCreate || folder === null) return;
    setBusy(true);
    setFailure(null);
    try {
      if (saving) {
        const path = joinPath(folder, finalFileName(name));
        if (await pathExists(path)) throw new Error("A file or folder with that name already exists.");
        saving.answer(path);
        settleNewFileRequest();
      } else {
        await createFileFromTemplate(folder, name, content);
      }
      close();
    } catch (error) {
      if (!saving) console.error("Failed to create file:", error);
      setFailure(errorText(error));
    } finally {
      setBusy(false);
    }
  };
  const onKeyDown = (event: React.KeyboardEvent) => {
    if (event.key === "Enter" && (isMacPlatform() ? event.metaKey : event.ctrlKey)) {
      event.preventDefault();
      void create();
    }
  };
  const where = folder && projectPath ? relativePath(folder, projectPath) : "";

  return (
    <Dialog.Root open={shown} onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog new-file-dialog" aria-describedby={undefined}>
          <div className="new-file-head">
            <div>
              <Dialog.Title>{saving ? `Save ${saving.name}` : "New file"}</Dialog.Title>
              <p className="dialog-caption">{where === "" ? "Project root" : where}</p>
            </div>
            <Dialog.Close className="icon-button" aria-label="Close dialog">
              <X size={14} aria-hidden />
            </Dialog.Close>
          </div>
          {projectPath === null && (
            <p className="template-problem" role="alert">
              {saving ? "Open a project before saving files." : "Open a project before creating files."}
            </p>
          )}
          <label className="template-field">
            <span>File name</span>
            <input
              autoFocus
              placeholder="example.ts, Component.tsx"
              value={name}
              disabled={disabled}
              aria-invalid={nameProblem !== null}
              onChange={(event) => setName(event.target.value)}
              onKeyDown={onKeyDown}
            />
          </label>
          <p className="section-text">Names without an extension use .txt.</p>
          {nameProblem && (
            <p className="template-problem" role="alert">
              {nameProblem}
            </p>
          )}
          {!saving && (
            <>
              <fieldset className="template-field">
                <legend>Templates</legend>
                <div className="file-templates">
                  {FILE_TEMPLATES.map((template) => (
                    <button
                      key={template.key}
                      type="button"
                      disabled={disabled}
                      onClick={() => {
                        setName(template.fileName);
                        setContent(template.content);
                      }}
                    >
                      {templateLabel(template.key)}
                    </button>
                  ))}
                </div>
              </fieldset>
              <label className="template-field">
                <span>Initial content</span>
                <textarea
                  rows={12}
                  placeholder="Initial content..."
                  value={content}
                  disabled={disabled}
                  onChange={(event) => setContent(event.target.value)}
                  onKeyDown={onKeyDown}
                />
              </label>
            </>
          )}
          {failure && (
            <p className="template-problem" role="alert">
              {failure}
            </p>
          )}
          <div className="dialog-actions new-file-actions">
            <span className="section-text">
              {isMacPlatform() ? "⌘" : "Ctrl"}+Enter {saving ? "saves" : "creates"} the file.
            </span>
            <button type="button" onClick={close}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={!canCreate} onClick={() => void create()}>
              {saving ? "Save" : busy ? "Creating..." : "Create File"}
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
