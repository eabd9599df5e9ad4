// The cards of the actions that wait for the user's approval in the current
// session: a file edit with its diff, a command, a deletion, input for a
// running program. Approving or rejecting hands the decision to the controller.

import { FileText, Terminal, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import { ChoiceDialog } from "../../../components/ConfirmDialog";
import { readUtf8TextFile } from "../../../invoke";
import type { PendingApproval } from "../../agent/approvals/approvalQueue";
import { LineDiff } from "../../agent/fileChanges/TurnFileChanges";
import { resolveUnder } from "../../../base/paths";
import { approvalTexts, rejectEditQuestion } from "./rows";

/** The proposal against the file as it is now; a file that cannot be read counts as new. */
function ProposedDiff({ approval, projectPath }: { approval: PendingApproval; projectPath: string | null }) {
  const [before, setBefore] = useState<string | null>(null);
  useEffect(() => {
    let current = true;
    const path = projectPath ? resolveUnder(approval.path ?? "", projectPath) : (approval.path ?? "");
    readUtf8TextFile(path).then(
      (text) => current && setBefore(typeof text === "string" ? text : ""),
      () => current && setBefore(""),
    );
    return () => {
      current = false;
    };
  }, [approval.path, projectPath]);
  if (before === null) return <p className="chat-muted">Reading the file…</p>;
  return (
    <div className="chat-approval-diff">
      <LineDiff before={before} after={approval.content ?? ""} label={`Proposed changes to ${approval.path ?? ""}`} />
    </div>
  );
}

function ApprovalCard({
  approval,
  projectPath,
  onApprove,
  onReject,
}: {
  approval: PendingApproval;
  projectPath: string | null;
  onApprove: (id: string) => Promise<boolean>;
  onReject: (id: string) => Promise<boolean>;
}) {
  const texts = approvalTexts(approval);
  const [deciding, setDeciding] = useState(false);
  const [confirmingReject, setConfirmingReject] = useState(false);
  const decide = (decision: (id: string) => Promise<boolean>) => {
    setDeciding(true);
    decision(approval.id).finally(() => setDeciding(false));
  };
  const Icon = approval.type === "delete" ? Trash2 : texts.isPath ? FileText : Terminal;
  const question = rejectEditQuestion(approval.path ?? "");
  return (
    <section className="chat-approval" role="group" aria-label={texts.title} data-approval={approval.type}>
      <h3 className="chat-approval-title">{texts.title}</h3>
      <div className="chat-approval-subject">
        <Icon size={14} aria-hidden />
        <code>{texts.subject}</code>
      </div>
      {approval.type === "command" && approval.description && <p className="chat-muted">{approval.description}</p>}
      {approval.type === "file-change" && <ProposedDiff approval={approval} projectPath={projectPath} />}
      <div className="chat-approval-actions">
        <button
          type="button"
          className="chat-button"
          disabled={deciding}
          onClick={() => (approval.type === "file-change" ? setConfirmingReject(true) : decide(onReject))}
        >
          Reject
        </button>
        <button
          type="button"
          className="chat-button primary"
          title={texts.confirmTitle}
          disabled={deciding}
          onClick={() => decide(onApprove)}
        >
          {texts.confirm}
        </button>
      </div>
      <ChoiceDialog
        open={confirmingReject}
        title={question.title}
        choices={[
          { label: "Keep reviewing", value: false },
          { label: "Reject change", value: true, primary: true },
        ]}
        dismissValue={false}
        focusPrimary
        onAnswer={(reject) => {
          setConfirmingReject(false);
          if (reject) decide(onReject);
        }}
      >
        <p>{question.body}</p>
      </ChoiceDialog>
    </section>
  );
}

export function ApprovalCards({
  approvals,
  projectPath,
  onApprove,
  onReject,
}: {
  approvals: readonly PendingApproval[];
  projectPath: string | null;
  onApprove: (id: string) => Promise<boolean>;
  onReject: (id: string) => Promise<boolean>;
}) {
  if (approvals.length === 0) return null;
  return (
    <div className="chat-approvals">
      {approvals.map((approval) => (
        <ApprovalCard
          key={approval.id}
          approval={approval}
          projectPath={projectPath}
          onApprove={onApprove}
          onReject={onReject}
        />
      ))}
    </div>
  );
}
