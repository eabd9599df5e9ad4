// The question before a handed-over path changes the window's project: the
// user sees exactly which folder (and file) another start asked for.

import { useSyncExternalStore } from "react";
import { ChoiceDialog } from "../components/ConfirmDialog";
import { getOpenPathQuestion, subscribeOpenPathQuestion } from "../workspace";

export function OpenPathDialog() {
  const question = useSyncExternalStore(subscribeOpenPathQuestion, getOpenPathQuestion);
  if (!question) return null;
  return (
    <ChoiceDialog
      open
      title={question.file ? "Open this file and its folder?" : "Open this folder?"}
      subtitle="Handed over from outside"
      choices={[
        { label: "Cancel", value: false },
        { label: "Open", value: true, primary: true },
      ]}
      dismissValue={false}
      onAnswer={(open) => question.answer(open)}
      focusPrimary
    >
      <p className="open-path-note">
        Another start of Tovrane asked this window to open it. Its folder becomes this window’s project.
      </p>
      <dl className="open-path-question" data-testid="open-path-question">
        {question.file && (
          <>
            <dt>File</dt>
            <dd>{question.file}</dd>
          </>
        )}
        <dt>Folder</dt>
        <dd>{question.folder}</dd>
      </dl>
    </ChoiceDialog>
  );
}
