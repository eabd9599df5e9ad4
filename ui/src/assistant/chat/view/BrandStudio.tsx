// Brand Studio: a short form for the product's name, colours, fonts and
// voice. The draft stays with the project between visits; "Put in chat"
// hands the brief to the composer, where the user can add to it and send.

import * as Dialog from "@radix-ui/react-dialog";
import { Palette, X } from "lucide-react";
import { useState } from "react";
import { useProject } from "../../../workspace";
import { composerDraft } from "../composer";
import {
  brandDraftKey,
  briefText,
  EMPTY_BRIEF,
  FIELD_LIMITS,
  isEmptyBrief,
  parseBrief,
  type BrandBrief,
} from "./brandBrief";

function readDraft(projectPath: string): BrandBrief {
  try {
    return parseBrief(window.localStorage.getItem(brandDraftKey(projectPath)));
  } catch {
    return { ...EMPTY_BRIEF };
  }
}

function writeDraft(projectPath: string, brief: BrandBrief) {
  try {
    if (isEmptyBrief(brief)) window.localStorage.removeItem(brandDraftKey(projectPath));
    else window.localStorage.setItem(brandDraftKey(projectPath), JSON.stringify(brief));
  } catch {
    // Without storage the form still works; the draft is only not kept.
  }
}

const isColour = (text: string) =>
  text.trim() === "" || (typeof CSS !== "undefined" && CSS.supports("color", text.trim()));

function ColourField({
  label,
  value,
  placeholder,
  onChange,
}: {
  label: string;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}) {
  const valid = isColour(value);
  return (
    <label className="brand-field">
      <span>{label}</span>
      <span className="brand-colour">
        <span
          className="brand-swatch"
          aria-hidden
          style={valid && value.trim() !== "" ? { background: value.trim() } : undefined}
        />
        <input
          value={value}
          maxLength={FIELD_LIMITS.primaryColour}
          placeholder={placeholder}
          spellCheck={false}
          aria-invalid={!valid}
          onChange={(event) => onChange(event.target.value)}
        />
      </span>
      {!valid && <small className="brand-invalid">Use a colour such as #2563eb or teal.</small>}
    </label>
  );
}

function BrandForm({ projectPath, onDone }: { projectPath: string; onDone: () => void }) {
  const [brief, setBrief] = useState(() => readDraft(projectPath));
  const change = (patch: Partial<BrandBrief>) => {
    const next = { ...brief, ...patch };
    setBrief(next);
    writeDraft(projectPath, next);
  };
  const text = (field: keyof BrandBrief, label: string, placeholder: string) => (
    <label className="brand-field">
      <span>{label}</span>
      <input
        value={brief[field]}
        maxLength={FIELD_LIMITS[field]}
        placeholder={placeholder}
        onChange={(event) => change({ [field]: event.target.value })}
      />
    </label>
  );
  const coloursValid = isColour(brief.primaryColour) && isColour(brief.accentColour);
  const putInChat = () => {
    const current = composerDraft.getState().text.trimEnd();
    const brand = briefText(brief);
    composerDraft.setText(current ? `${current}\n\n${brand}` : brand);
    onDone();
    requestAnimationFrame(() =>
      document.querySelector<HTMLTextAreaElement>('[data-tour="ws-composer"] textarea')?.focus(),
    );
  };
  return (
    <form
      className="brand-form"
      onSubmit={(event) => {
        event.preventDefault();
        if (!isEmptyBrief(brief) && coloursValid) putInChat();
      }}
    >
      {text("name", "Product name", "Acme Notes")}
      <div className="brand-row">
        <ColourField
          label="Main colour"
          value={brief.primaryColour}
          placeholder="#2563eb"
          onChange={(primaryColour) => change({ primaryColour })}
        />
        <ColourField
          label="Accent colour"
          value={brief.accentColour}
          placeholder="#f59e0b"
          onChange={(accentColour) => change({ accentColour })}
        />
      </div>
      <div className="brand-row">
        {text("headingFont", "Heading font", "Inter")}
        {text("bodyFont", "Body font", "Source Serif")}
      </div>
      <label className="brand-field">
        <span>Voice</span>
        <textarea
          rows={3}
          value={brief.voice}
          maxLength={FIELD_LIMITS.voice}
          placeholder="Warm and plain-spoken; short sentences, no jargon."
          onChange={(event) => change({ voice: event.target.value })}
        />
      </label>
      <p className="brand-note">Kept for this project. Put it in the chat, then add what you want built.</p>
      <div className="dialog-actions">
        <button type="button" disabled={isEmptyBrief(brief)} onClick={() => change({ ...EMPTY_BRIEF })}>
          Clear
        </button>
        <button type="submit" className="primary" disabled={isEmptyBrief(brief) || !coloursValid}>
          Put in chat
        </button>
      </div>
    </form>
  );
}

export function BrandStudioButton() {
  const projectPath = useProject().projectPath;
  const [open, setOpen] = useState(false);
  return (
    <Dialog.Root open={open} onOpenChange={setOpen}>
      <Dialog.Trigger className="chat-button chat-list-memory" data-tour="ws-vibe-brand" disabled={!projectPath}>
        <Palette size={14} aria-hidden /> Brand Studio
      </Dialog.Trigger>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content className="dialog brand-studio" aria-describedby={undefined}>
          <Dialog.Title>Brand Studio</Dialog.Title>
          <Dialog.Close className="chat-icon-button brand-close" aria-label="Close Brand Studio">
            <X size={15} aria-hidden />
          </Dialog.Close>
          {projectPath && <BrandForm key={projectPath} projectPath={projectPath} onDone={() => setOpen(false)} />}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
