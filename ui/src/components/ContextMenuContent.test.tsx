import * as ContextMenu from "@radix-ui/react-context-menu";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, expect, it, vi } from "vitest";
import { ContextMenuContent } from "./ContextMenuContent";

afterEach(cleanup);

function renderMenu(onDelete: () => void) {
  render(
    <ContextMenu.Root>
      <ContextMenu.Trigger>
        <div>file.txt</div>
      </ContextMenu.Trigger>
      <ContextMenu.Portal>
        <ContextMenuContent>
          <ContextMenu.Item onSelect={onDelete}>Delete</ContextMenu.Item>
        </ContextMenuContent>
      </ContextMenu.Portal>
    </ContextMenu.Root>,
  );
  fireEvent.contextMenu(screen.getByText("file.txt"));
  return screen.getByRole("menuitem", { name: "Delete" });
}

it("does not take the release of the opening right-click as a choice", () => {
  const onDelete = vi.fn();
  const item = renderMenu(onDelete);
  fireEvent.pointerUp(item, { button: 2, pointerType: "mouse" });
  expect(onDelete).not.toHaveBeenCalled();
  expect(screen.getByRole("menuitem", { name: "Delete" })).toBeTruthy();
});

it("still chooses on a press and release inside the menu, and by keyboard", () => {
  const onDelete = vi.fn();
  let item = renderMenu(onDelete);
  fireEvent.pointerDown(item, { button: 0, pointerType: "mouse" });
  fireEvent.pointerUp(item, { button: 0, pointerType: "mouse" });
  fireEvent.click(item);
  expect(onDelete).toHaveBeenCalledTimes(1);

  cleanup();
  item = renderMenu(onDelete);
  item.focus();
  fireEvent.keyDown(item, { key: "Enter" });
  expect(onDelete).toHaveBeenCalledTimes(2);
});
