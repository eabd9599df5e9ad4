// The chips of what a message will carry, each with its size and a remove button.

import { Code2, FileText, Link2, X } from "lucide-react";
import { formatAttachmentSize } from "./attachmentRules";
import type { ComposerDraft, DraftState } from "./composerDraft";

const contextName = (part: DraftState["contexts"][number]) =>
  part.type === "code"
    ? `${part.file.split(/[\\/]/).pop()}${part.startLine !== undefined ? `:${part.startLine}-${part.endLine ?? part.startLine}` : ""}`
    : part.path.split(/[\\/]/).pop() || part.path;

export function AttachmentChips({ state, draft }: { state: DraftState; draft: ComposerDraft }) {
  if (state.images.length + state.files.length + state.contexts.length === 0) return null;
  return (
    <ul className="composer-chips" aria-label="Attachments">
      {state.images.map((image) => (
        <li key={image.id} className="composer-chip composer-chip-image">
          {image.previewDataUrl || image.dataUrl ? (
            <img src={image.previewDataUrl ?? image.dataUrl} alt="" className="composer-chip-thumb" />
          ) : null}
          <span className="composer-chip-name" title={image.name}>
            {image.name}
          </span>
          <span className="composer-chip-size">{formatAttachmentSize(image.size)}</span>
          <button
            type="button"
            className="composer-chip-remove"
            aria-label={`Remove ${image.name}`}
            onClick={() => draft.removeImage(image.id)}
          >
            <X size={12} aria-hidden />
          </button>
        </li>
      ))}
      {state.files.map((file) => (
        <li key={file.id} className="composer-chip">
          <FileText size={14} aria-hidden className="composer-chip-icon" />
          <span className="composer-chip-name" title={file.name}>
            {file.name}
          </span>
          <span className="composer-chip-size">{formatAttachmentSize(file.size)}</span>
          <button
            type="button"
            className="composer-chip-remove"
            aria-label={`Remove ${file.name}`}
            onClick={() => draft.removeFile(file.id)}
          >
            <X size={12} aria-hidden />
          </button>
        </li>
      ))}
      {state.contexts.map((part, index) => {
        const name = contextName(part);
        const Icon = part.type === "code" ? Code2 : Link2;
        return (
          <li key={`context-${index}`} className="composer-chip">
            <Icon size={14} aria-hidden className="composer-chip-icon" />
            <span className="composer-chip-name" title={part.type === "code" ? part.file : part.path}>
              {name}
            </span>
            <button
              type="button"
              className="composer-chip-remove"
              aria-label={`Remove ${name}`}
              onClick={() => draft.removeContext(index)}
            >
              <X size={12} aria-hidden />
            </button>
          </li>
        );
      })}
    </ul>
  );
}
