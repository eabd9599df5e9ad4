import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useState } from "react";
import { afterEach, expect, it } from "vitest";
import { ChoiceDialog } from "./ConfirmDialog";

afterEach(cleanup);

function Owner({ answers }: { answers: string[] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <button type="button" onClick={() => setOpen(true)}>
        Delete
      </button>
      <ChoiceDialog
        open={open}
        title="Delete file.txt?"
        choices={[
          { label: "Cancel", value: "cancel" },
          { label: "Delete", value: "delete", primary: true },
        ]}
        dismissValue="dismissed"
        focusPrimary
        onAnswer={(value) => {
          answers.push(value);
          setOpen(false);
        }}
      />
    </>
  );
}

it("answers a choice or a dismissal, with the focus in the question while it shows and back on the asker after", async () => {
  for (const close of ["choice", "escape"] as const) {
    const answers: string[] = [];
    render(<Owner answers={answers} />);
    expect(screen.queryByRole("dialog")).toBeNull();
    screen.getByRole("button", { name: "Delete" }).focus();
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = await screen.findByRole("dialog", { name: "Delete file.txt?" });
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Delete"));
    expect(dialog.contains(document.activeElement)).toBe(true);
    if (close === "choice") fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    else fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(answers).toEqual([close === "choice" ? "cancel" : "dismissed"]);
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole("button", { name: "Delete" })));
    cleanup();
  }
});

function AskedFromMenu({ keepAsker }: { keepAsker: boolean }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <textarea aria-label="Message" />
      {!open && (
        // A drop-down menu's entry, or a button that goes with its row once pressed: both are gone once it asks.
        <div role={keepAsker ? "menu" : undefined}>
          <button type="button" onClick={() => setOpen(true)}>
            Clear chat
          </button>
        </div>
      )}
      <ChoiceDialog
        open={open}
        title="Clear this chat?"
        choices={[{ label: "Cancel", value: false }]}
        dismissValue={false}
        onAnswer={() => setOpen(false)}
      />
    </>
  );
}

it.each([
  ["a menu's entry", true],
  ["a button that went away", false],
])("gives the focus back to where it was before %s asked", async (_, inMenu) => {
  render(<AskedFromMenu keepAsker={inMenu} />);
  const message = screen.getByRole("textbox", { name: "Message" });
  message.focus();
  const asker = screen.getByRole("button", { name: "Clear chat" });
  asker.focus();
  fireEvent.click(asker);
  const dialog = await screen.findByRole("dialog", { name: "Clear this chat?" });
  fireEvent.click(within(dialog).getByRole("button", { name: "Cancel" }));
  await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  await waitFor(() => expect(document.activeElement).toBe(message));
});
