// A modal question with a few choices; closing it (Escape, a click outside)
// answers `dismissValue`.

import * as Dialog from "@radix-ui/react-dialog";
import type { ReactNode } from "react";
import { useReturnFocus } from "./returnFocus";

export interface Choice<T> {
  label: string;
  value: T;
  note?: string;
  primary?: boolean;
}

type ChoiceDialogProps<T> = {
  title: string;
  subtitle?: string;
  children?: ReactNode;
  choices: readonly Choice<T>[];
  dismissValue: T;
  onAnswer: (value: T) => void;
  footer?: ReactNode;
  /** Focus the primary choice on opening rather than the first. */
  focusPrimary?: boolean;
};

export function ChoiceDialog<T>({ open, ...question }: ChoiceDialogProps<T> & { open: boolean }) {
  // A closed question draws nothing: its owner (the editor, the explorer)
  // renders often, and a closed dialog would render its parts each time.
  if (!open) return null;
  return <OpenChoiceDialog {...question} />;
}

function OpenChoiceDialog<T>({
  title,
  subtitle,
  children,
  choices,
  dismissValue,
  onAnswer,
  footer,
  focusPrimary = false,
}: ChoiceDialogProps<T>) {
  const returnFocus = useReturnFocus();
  return (
    <Dialog.Root open onOpenChange={(next) => !next && onAnswer(dismissValue)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog choice-dialog"
          aria-describedby={undefined}
          onCloseAutoFocus={returnFocus}
          onOpenAutoFocus={(event) => {
            if (!focusPrimary) return;
            const primary = (event.currentTarget as HTMLElement | null)?.querySelector<HTMLButtonElement>(
              ".dialog-actions .primary",
            );
            if (!primary) return;
            event.preventDefault();
            primary.focus();
          }}
        >
          <Dialog.Title>{title}</Dialog.Title>
          {subtitle && <p className="dialog-caption">{subtitle}</p>}
          {children}
          <div className="dialog-actions">
            {choices.map((choice) => (
              <button
                key={choice.label}
                type="button"
                className={choice.primary ? "primary" : undefined}
                title={choice.note}
                onClick={() => onAnswer(choice.value)}
              >
                {choice.label}
              </button>
            ))}
          </div>
          {footer}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}
