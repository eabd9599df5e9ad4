// A view that fails while rendering shows its fallback instead of taking the
// page down; "Repair view" renders the children again. A failed download of a
// part of the bundle shows the reload fallback and is not recorded.

import { Component, type ErrorInfo, type ReactNode } from "react";
import { isLoadFailure, recordRendererCrash, recordSessionError } from "./crashRecovery";

interface Props {
  label?: string;
  fatal?: boolean;
  resetKey?: unknown;
  onRecover?: () => void;
  recoveryLabel?: string;
  children: ReactNode;
}

interface State {
  error: Error | null;
  componentStack: string;
  at: string;
  copy: "idle" | "copied" | "failed";
  previousResetKey: unknown;
}

function asError(thrown: unknown): Error {
  return thrown instanceof Error ? thrown : new Error(String(thrown));
}

export function technicalDetails(label: string, at: string, error: Error, componentStack: string): string {
  let text = `${label} crashed\n${at}\n\n${error.name}: ${error.message}`;
  if (error.stack) text += `\n\n${error.stack}`;
  if (componentStack) text += `\n\nReact component stack:\n${componentStack}`;
  return text;
}

async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    const field = document.createElement("textarea");
    field.value = text;
    field.setAttribute("aria-hidden", "true");
    field.style.position = "fixed";
    field.style.opacity = "0";
    document.body.appendChild(field);
    field.select();
    const copied = document.execCommand("copy");
    field.remove();
    return copied;
  }
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null, componentStack: "", at: "", copy: "idle", previousResetKey: undefined };

  static getDerivedStateFromError(thrown: unknown): Partial<State> {
    return { error: asError(thrown), at: new Date().toISOString(), copy: "idle" };
  }

  static getDerivedStateFromProps(props: Props, state: State): Partial<State> | null {
    if (props.resetKey === state.previousResetKey) return null;
    return { previousResetKey: props.resetKey, ...(state.error ? { error: null, componentStack: "" } : {}) };
  }

  componentDidCatch(thrown: unknown, info: ErrorInfo) {
    const error = asError(thrown);
    const label = this.props.label ?? "Panel";
    console.error(`[ErrorBoundary] ${label} crashed`, error);
    const componentStack = info.componentStack ?? "";
    this.setState({ componentStack });
    if (isLoadFailure(error)) return;
    const stack = `${error.stack ?? ""}\n\nReact component stack:\n${componentStack}`;
    if (this.props.fatal) void recordRendererCrash(error, stack);
    else void recordSessionError("renderer-error", error, stack);
  }

  render() {
    const { error, componentStack, at, copy } = this.state;
    if (!error) return this.props.children;
    const label = this.props.label ?? "Panel";
    if (isLoadFailure(error)) {
      return (
        <div className="view-error" role="alert">
          <h2>{label} could not load</h2>
          <p>Part of Tovrane failed to download. Save your open files, then reload to fix it.</p>
          <button type="button" onClick={() => window.location.reload()}>
            Reload Tovrane
          </button>
        </div>
      );
    }
    const details = technicalDetails(label, at, error, componentStack);
    return (
      <div className="view-error" role="alert">
        <p className="view-error-caption">View error</p>
        <h2>{label} crashed</h2>
        <p>{error.message || "An unexpected display error occurred."}</p>
        <details>
          <summary>Technical details</summary>
          <pre>{details}</pre>
        </details>
        <div className="view-error-actions">
          <button
            type="button"
            title="Restore this view without clearing the chat or restarting completed agent actions"
            onClick={() => this.setState({ error: null, componentStack: "" })}
          >
            Repair view
          </button>
          {this.props.onRecover && (
            <button type="button" onClick={this.props.onRecover}>
              {this.props.recoveryLabel ?? "Leave view"}
            </button>
          )}
          <button
            type="button"
            onClick={async () => this.setState({ copy: (await copyText(details)) ? "copied" : "failed" })}
          >
            {copy === "copied" ? "Copied" : "Copy error"}
          </button>
        </div>
        {copy === "failed" && <p className="view-error-hint">Select the details above to copy them.</p>}
      </div>
    );
  }
}
