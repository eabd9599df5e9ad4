import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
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
