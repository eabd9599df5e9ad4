// Small form pieces the AI pages share.

import { cloneElement, type ReactElement, useEffect, useId, useState } from "react";
import { onWindowEvents, type WindowEventName } from "../../base/windowEvents";

export function Field(props: {
  label: string;
  hint?: string;
  children: ReactElement<{ id?: string; "aria-describedby"?: string }>;
}) {
  const id = useId();
  return (
    <div className="ai-field">
      <label className="ai-field-label" htmlFor={id}>
        {props.label}
      </label>
      {cloneElement(props.children, { id, "aria-describedby": props.hint ? `${id}-hint` : undefined })}
      {props.hint && (
        <span className="section-text" id={`${id}-hint`}>
          {props.hint}
        </span>
      )}
    </div>
  );
}

export function Notice({ notice }: { notice: { kind: "ok" | "error"; text: string } | null }) {
  if (!notice) return null;
  return (
    <p className={`ai-notice ${notice.kind}`} role={notice.kind === "error" ? "alert" : "status"}>
      {notice.text}
    </p>
  );
}

/** Re-reads a value whenever one of the window events is raised. */
export function useWindowValue<T>(read: () => T, events: readonly WindowEventName[]): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    return onWindowEvents(events, () => setValue(read()));
    // The readers are module functions; the list of events is fixed per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}
