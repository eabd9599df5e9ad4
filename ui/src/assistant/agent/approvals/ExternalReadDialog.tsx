// The one-time outside read: one request at a time, nothing remembered.

import * as Dialog from "@radix-ui/react-dialog";
import { useEffect, useRef, useState } from "react";
import { EXTERNAL_READ_EVENT, type ExternalReadRequest, lastPathPart } from "./externalRead";
import "./approvals.css";
import { onWindowEvent } from "../../../base/windowEvents";

export function ExternalReadDialog() {
  const [request, setRequest] = useState<ExternalReadRequest | null>(null);
  const current = useRef<ExternalReadRequest | null>(null);
  const allowButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    const stopRequests = onWindowEvent(EXTERNAL_READ_EVENT, (detail) => {
      if (!detail || typeof detail.resolve !== "function") return;
      detail.claimed = true;
      if (current.current) {
        detail.resolve(false);
        return;
      }
      current.current = detail;
      setRequest(detail);
    });
    return () => {
      stopRequests();
      // Closing the view refuses what is still open.
      current.current?.resolve(false);
      current.current = null;
    };
  }, []);

  const answer = (allowed: boolean) => {
    const open = current.current;
    current.current = null;
    setRequest(null);
    open?.resolve(allowed);
  };

  if (!request) return null;
  const name = lastPathPart(request.path);
  return (
    <Dialog.Root open onOpenChange={(open) => !open && answer(false)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog external-read-dialog"
          onOpenAutoFocus={(event) => {
            event.preventDefault();
            allowButton.current?.focus();
          }}
        >
          <p className="dialog-caption">One-time access</p>
          <Dialog.Title>
            {request.directory ? "Allow Tovrane to read this folder?" : "Allow Tovrane to read this file?"}
          </Dialog.Title>
          <Dialog.Description>
            {request.directory
              ? `Tovrane wants to list “${name}”. After you allow, choose that folder in the system picker to confirm its location.`
              : `Tovrane wants to read “${name}” for the current task. You won't need to pick the file again.`}
          </Dialog.Description>
          <p className="external-read-path">{request.path}</p>
          <p className="external-read-note">
            Read-only. This approval does not allow edits or deletion and is not saved for later requests.
          </p>
          <div className="dialog-actions">
            <button type="button" onClick={() => answer(false)}>
              Don’t allow
            </button>
            <button type="button" className="primary" ref={allowButton} onClick={() => answer(true)}>
              Allow only this time
            </button>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
