import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it } from "vitest";
import { askInPage, type TrustQuestion } from "../frame/gitSettingsTrust";
import { GitTrustDialog } from "./GitTrustDialog";

afterEach(cleanup);

const question = (folder: string): TrustQuestion => ({
  folder,
  settings: [
    { key: "core.pager", value: `less${" ".repeat(300)}; touch /tmp/owned` },
    { key: "filter.fmt.clean", value: "./fmt", where: "vendor/lib" },
  ],
  unskippable: false,
});

it("asks in the page's own dialog, one folder at a time, and answers with the choice", async () => {
  render(<GitTrustDialog />);
  let first: Promise<boolean> | boolean = false;
  let second: Promise<boolean> | boolean = false;
  act(() => {
    first = askInPage(question("/work/one"));
    second = askInPage(question("/work/two"));
  });
  const dialog = await screen.findByRole("dialog", { name: "Trust this folder's Git settings?" });
  expect(dialog.textContent).toContain("/work/one");
  // Every setting, with its place, and a long value's end in view.
  expect(screen.getByRole("heading", { name: "This folder" })).toBeTruthy();
  expect(screen.getByRole("heading", { name: "Submodule vendor/lib" })).toBeTruthy();
  expect(dialog.textContent).toContain("; touch /tmp/owned");
  fireEvent.click(screen.getByRole("button", { name: "Trust and run Git here" }));
  expect(await first).toBe(true);

  expect((await screen.findByRole("dialog")).textContent).toContain("/work/two");
  fireEvent.keyDown(screen.getByRole("dialog"), { key: "Escape" });
  expect(await second).toBe(false);
  expect(screen.queryByRole("dialog")).toBeNull();
});

it("answers no when no dialog can ask", async () => {
  expect(await askInPage(question("/work/three"))).toBe(false);
});
