import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { TerminalPanel, webAddress, type TerminalPanelProps } from "./TerminalPanel";
import type { ProblemEntry } from "../editor";

afterEach(cleanup);

const problem = (file: string, severity: ProblemEntry["severity"], message: string, code?: string): ProblemEntry => ({
  file,
  severity,
  message,
  line: 3,
  column: 7,
  code,
  source: "ts",
});

function panel(props: Partial<TerminalPanelProps> = {}) {
  const onCreateTerminal = vi.fn(async () => undefined);
  render(
    <TerminalPanel
      visible={false}
      variant="dev"
      onClose={() => undefined}
      terminals={[]}
      activeTerminalId={null}
      onSetActiveTerminal={() => undefined}
      onCreateTerminal={onCreateTerminal}
      onCloseTerminal={() => undefined}
      projectPath={null}
      {...props}
    />,
  );
  return { onCreateTerminal };
}

describe("TerminalPanel", () => {
  it("offers a new session when there is no terminal", () => {
    const { onCreateTerminal } = panel();
    expect(screen.getByText("No Active Terminals")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Create New Session" }));
    expect(onCreateTerminal).toHaveBeenCalledTimes(1);
  });

  it("creates the first terminal once per project and variant when it becomes visible", () => {
    const { onCreateTerminal } = panel({ visible: true, variant: "vibe", projectPath: "/w/once" });
    expect(onCreateTerminal).toHaveBeenCalledWith(undefined, undefined, { unlessActive: true, quiet: true });
    cleanup();
    const again = panel({ visible: true, variant: "vibe", projectPath: "/w/once" });
    expect(again.onCreateTerminal).not.toHaveBeenCalled();
  });

  it("shows the Problems tab's empty state with nothing from the editor", () => {
    panel();
    fireEvent.click(screen.getByRole("button", { name: "Problems" }));
    expect(screen.getByText("No problems detected")).toBeTruthy();
  });

  it("groups diagnostics by file, filters them and words the agent's prompt", () => {
    const onSendToAgent = vi.fn();
    panel({
      projectPath: "/w",
      diagnostics: {
        "/w/b.ts": [problem("/w/b.ts", "warning", "Unused value")],
        "/w/a.ts": [
          problem("/w/a.ts", "error", "Cannot find name 'x'.", "2304"),
          problem("/w/a.ts", "warning", "Shadowed"),
        ],
      },
      languageServerStatuses: [
        { language: "typescript", root: "/w", status: "active", server: "tsserver", detail: "" },
        { language: "python", root: "/w", status: "missing", server: "Unavailable", detail: "" },
      ],
      onSendToAgent,
    });
    const tab = screen.getByRole("button", { name: /^Problems/ });
    expect(tab.querySelector(".problems-badge.errors")!.textContent).toBe("3");
    fireEvent.click(tab);
    expect(screen.getByText("1 errors · 2 warnings · 1 language servers active · 1 using fallback")).toBeTruthy();
    // Named inside the project, the whole path on hover.
    expect(screen.getAllByText(/^[ab]\.ts$/).map((node) => node.getAttribute("title"))).toEqual(["/w/a.ts", "/w/b.ts"]);

    fireEvent.click(screen.getAllByRole("button", { name: "Agent" })[0]!);
    expect(onSendToAgent).toHaveBeenCalledWith(
      "Read /w/a.ts and fix every error listed below.\n\n" +
        "  [ERROR] Ln 3, Col 7: Cannot find name 'x'. (2304)\n" +
        "  [WARNING] Ln 3, Col 7: Shadowed",
    );

    fireEvent.change(screen.getByRole("textbox", { name: "Filter problems" }), { target: { value: "UNUSED" } });
    expect(screen.queryByText("a.ts")).toBeNull();
    expect(screen.getByText("b.ts")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "Filter problems" }), { target: { value: "zzz" } });
    expect(screen.getByText("No results for “zzz”")).toBeTruthy();
  });

  it.each([
    ["https://example.com/a?b=1", "https://example.com/a?b=1"],
    ["http://localhost:3000/", "http://localhost:3000/"],
    ["file:///etc/passwd", null],
    ["javascript:alert(1)", null],
    ["not a link", null],
  ])("opens %s as %s", (uri, expected) => {
    expect(webAddress(uri)).toBe(expected);
  });
});
