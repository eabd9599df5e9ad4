import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { ExternalReadDialog } from "./ExternalReadDialog";
import { requestExternalRead } from "./externalRead";

afterEach(cleanup);

// Wrapped so that awaiting the request's display does not await its answer.
async function ask(path: string, directory: boolean): Promise<{ answer: Promise<boolean> }> {
  let answer!: Promise<boolean>;
  await act(async () => {
    answer = requestExternalRead(path, directory);
  });
  return { answer };
}

describe("the one-time outside read", () => {
  it("is refused at once when no dialog can ask", async () => {
    expect(await requestExternalRead("/home/me/notes.txt", false)).toBe(false);
  });

  it("asks about a file and answers true for the focused allow button", async () => {
    render(<ExternalReadDialog />);
    const { answer } = await ask("/home/me/notes.txt", false);
    expect(screen.getByText("One-time access")).toBeTruthy();
    expect(screen.getByRole("dialog", { name: "Allow Tovrane to read this file?" })).toBeTruthy();
    expect(
      screen.getByText(
        "Tovrane wants to read “notes.txt” for the current task. You won't need to pick the file again.",
      ),
    ).toBeTruthy();
    expect(screen.getByText("/home/me/notes.txt")).toBeTruthy();
    expect(
      screen.getByText(
        "Read-only. This approval does not allow edits or deletion and is not saved for later requests.",
      ),
    ).toBeTruthy();
    const allow = screen.getByRole("button", { name: "Allow only this time" });
    expect(document.activeElement).toBe(allow);
    fireEvent.click(allow);
    expect(await answer).toBe(true);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("asks about a folder and answers false for Don’t allow", async () => {
    render(<ExternalReadDialog />);
    const { answer } = await ask("/srv/shared/", true);
    expect(screen.getByRole("dialog", { name: "Allow Tovrane to read this folder?" })).toBeTruthy();
    expect(
      screen.getByText(
        "Tovrane wants to list “shared”. After you allow, choose that folder in the system picker to confirm its location.",
      ),
    ).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Don’t allow" }));
    expect(await answer).toBe(false);
  });

  it("answers false on Escape, and asks again next time", async () => {
    render(<ExternalReadDialog />);
    const { answer: first } = await ask("/etc/hosts", false);
    fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
    expect(await first).toBe(false);
    const { answer: second } = await ask("/etc/hosts", false);
    fireEvent.click(screen.getByRole("button", { name: "Allow only this time" }));
    expect(await second).toBe(true);
  });

  it("refuses a second request while one is open, and the open one when the view closes", async () => {
    const view = render(<ExternalReadDialog />);
    const { answer: first } = await ask("/a/one.txt", false);
    expect(await (await ask("/a/two.txt", false)).answer).toBe(false);
    expect(screen.getByText("/a/one.txt")).toBeTruthy();
    view.unmount();
    expect(await first).toBe(false);
  });
});
