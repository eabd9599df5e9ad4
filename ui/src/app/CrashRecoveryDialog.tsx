// The crash-recovery dialog: one report, shown once at start until dismissed.

import * as Dialog from "@radix-ui/react-dialog";
import { useState } from "react";
import { crashKindLabel, type CrashReport } from "../frame/crashRecovery";

export function CrashRecoveryDialog({ report }: { report: CrashReport | null }) {
  const [open, setOpen] = useState(report !== null);
  if (!report) return null;
  const when = new Date(report.createdAt).toLocaleString();
  const version = report.appVersion ? ` in version ${report.appVersion}` : "";
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog crash-dialog">
          <p className="dialog-caption">Crash recovery</p>
          <Dialog.Title>Tovrane recovered from an unexpected failure</Dialog.Title>
          <Dialog.Description>
            {crashKindLabel(report.kind)} at {when}
            {version}. A local diagnostic report was saved. It contains the error, stack trace, app runtime, and
            timestamp—not project files, prompts, or API keys.
          </Dialog.Description>
          <div className="crash-dialog-box" tabIndex={0} aria-label="Crash report">
            <p>{report.message}</p>
            {report.stack && <pre>{report.stack}</pre>}
            {report.reportPath && <p className="crash-dialog-path">{report.reportPath}</p>}
          </div>
          <div className="dialog-actions">
            <button
              type="button"
              onClick={() => void navigator.clipboard.writeText(JSON.stringify(report, null, 2)).catch(() => undefined)}
            >
              Copy report
            </button>
            <Dialog.Close asChild>
              <button type="button" className="primary">
                Dismiss
              </button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
