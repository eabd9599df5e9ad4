// "Clone from Git": an address, the folder to save in and the new folder's
// name; the clone then opens as the window's project.

import * as Dialog from "@radix-ui/react-dialog";
import { X } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { parentOf } from "../base/paths";
import { homeDir, pathExists, runGitCommand } from "../invoke";
import { chooseFolder } from "../frame/pathChooser";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import {
  CLONE_PARENT_KEY,
  cloneFolderProblem,
  cloneRepository,
  cloneTarget,
  folderNameFromAddress,
  isCloneAddress,
} from "./cloneRepository";
import { readRecentProjects, shortenPath } from "./homeData";
import "./clone.css";

/** The stored clone parent, else the folder holding the latest project, else the home folder. */
async function startingParent(): Promise<string | null> {
  const stored = getPersistentSetting(CLONE_PARENT_KEY);
  if (stored) return stored;
  const latest = readRecentProjects()[0];
  if (latest) {
    const parent = parentOf(latest.path);
    if (parent !== "") return parent;
  }
  return homeDir().catch(() => null);
}

/** Mounted while open, so every opening starts empty. */
export function CloneDialog({
  home,
  onClose,
  onCloned,
}: {
  home: string | null;
  onClose: () => void;
  onCloned: (folder: string) => void;
}) {
  const [address, setAddress] = useState("");
  const [name, setName] = useState("");
  const [nameEdited, setNameEdited] = useState(false);
  const [parent, setParent] = useState<string | null>(null);
  const [cloning, setCloning] = useState(false);
  const [failure, setFailure] = useState<string | null>(null);
  const addressField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    let live = true;
    void startingParent().then((found) => live && setParent(found));
    return () => {
      live = false;
    };
  }, []);

  const addressValid = isCloneAddress(address);
  const nameProblem = name === "" ? null : cloneFolderProblem(name);
  const ready = addressValid && parent !== null && name.trim() !== "" && nameProblem === null && !cloning;

  const changeAddress = (next: string) => {
    setAddress(next);
    if (!nameEdited) setName(folderNameFromAddress(next));
  };

  const choose = async () => {
    const chosen = await chooseFolder("Choose where to save the repository", parent ?? undefined).catch(() => null);
    if (chosen) setParent(chosen);
  };

  const clone = async () => {
    if (!ready || parent === null) return;
    setCloning(true);
    setFailure(null);
    try {
      const folder = await cloneRepository(
        { address, parent, name },
        { exists: (path) => pathExists(path), git: runGitCommand },
      );
      setPersistentSetting(CLONE_PARENT_KEY, parent);
      onClose();
      onCloned(folder);
    } catch (error) {
      setFailure(error instanceof Error ? error.message : String(error));
    } finally {
      setCloning(false);
    }
  };

  return (
    <Dialog.Root open onOpenChange={(next) => !next && !cloning && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog clone-dialog"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            addressField.current?.focus();
          }}
          onEscapeKeyDown={(event) => cloning && event.preventDefault()}
          onPointerDownOutside={(event) => cloning && event.preventDefault()}
        >
          <form
            onSubmit={(event) => {
              event.preventDefault();
              void clone();
            }}
          >
            <div className="clone-head">
              <div>
                <Dialog.Title>Clone from Git</Dialog.Title>
                <Dialog.Description className="section-text">
                  Copy a repository to this computer and open it.
                </Dialog.Description>
              </div>
              <Dialog.Close className="icon-button" aria-label="Close dialog" disabled={cloning}>
                <X size={14} aria-hidden />
              </Dialog.Close>
            </div>
            <label className="clone-field">
              <span>Repository address</span>
              <input
                ref={addressField}
                value={address}
                disabled={cloning}
                placeholder="https://github.com/owner/repository.git"
                spellCheck={false}
                aria-invalid={address.trim() !== "" && !addressValid}
                onChange={(event) => changeAddress(event.target.value)}
              />
            </label>
            {address.trim() !== "" && !addressValid && (
              <p className="clone-hint">Paste an https:// or git@ address from GitHub, GitLab or Bitbucket.</p>
            )}
            <div className="clone-field">
              <span>Save in</span>
              <div className="clone-parent">
                <span className="clone-parent-path" title={parent ?? undefined}>
                  {parent ? shortenPath(parent, home) : "Choose a folder"}
                </span>
                <button type="button" disabled={cloning} onClick={() => void choose()}>
                  Change
                </button>
              </div>
            </div>
            <label className="clone-field">
              <span>Folder name</span>
              <input
                value={name}
                disabled={cloning}
                placeholder="repository"
                spellCheck={false}
                aria-invalid={nameProblem !== null}
                onChange={(event) => {
                  setName(event.target.value);
                  setNameEdited(true);
                }}
              />
            </label>
            {nameProblem && <p className="clone-problem">{nameProblem}</p>}
            {parent && name !== "" && !nameProblem && (
              <p className="clone-hint" data-testid="clone-target">
                Tovrane will create {cloneTarget(parent, name)}
              </p>
            )}
            {failure && (
              <p className="clone-problem" role="alert">
                {failure}
              </p>
            )}
            <div className="dialog-actions clone-actions">
              <span className="section-text">
                {cloning
                  ? "Cloning. Large repositories can take a minute."
                  : "Private repositories use your Git sign-in."}
              </span>
              <button type="button" disabled={cloning} onClick={onClose}>
                Cancel
              </button>
              <button type="submit" className="primary" disabled={!ready}>
                {cloning ? "Cloning…" : "Clone and open"}
              </button>
            </div>
          </form>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
