// Small form pieces the AI pages share.

import { type ReactNode, useEffect, useState } from "react";

export function Field(props: { label: string; hint?: string; children: ReactNode }) {
  return (
    <label className="ai-field">
      <span className="ai-field-label">{props.label}</span>
      {props.children}
      {props.hint && <span className="section-text">{props.hint}</span>}
    </label>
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
export function useWindowValue<T>(read: () => T, events: readonly string[]): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    const refresh = () => setValue(read());
    events.forEach((name) => window.addEventListener(name, refresh));
    return () => events.forEach((name) => window.removeEventListener(name, refresh));
    // The readers are module functions; the list of events is fixed per page.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return value;
}
