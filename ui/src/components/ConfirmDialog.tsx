// A modal question with a few choices; closing it (Escape, a click outside)
// answers `dismissValue`, or tells `onDismiss` which of the two it was.

import * as Dialog from "@radix-ui/react-dialog";
import { useRef, type ReactNode } from "react";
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
  /** Takes the closing instead of `onAnswer(dismissValue)`, for a question that treats the two ways apart. */
  onDismiss?: (how: "escape" | "outside") => void;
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
  onDismiss,
  footer,
  focusPrimary = false,
}: ChoiceDialogProps<T>) {
  const returnFocus = useReturnFocus();
  // Noted by the key or pointer handler, which runs before the closing it causes.
  const closedBy = useRef<"escape" | "outside">("outside");
  const close = () => (onDismiss ? onDismiss(closedBy.current) : onAnswer(dismissValue));
  return (
    <Dialog.Root open onOpenChange={(next) => !next && close()}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Dialog.Content
          className="dialog choice-dialog"
          aria-describedby={undefined}
          onEscapeKeyDown={() => (closedBy.current = "escape")}
          onInteractOutside={() => (closedBy.current = "outside")}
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
