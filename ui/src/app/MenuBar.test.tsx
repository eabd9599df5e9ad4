import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MenuBar, type MenuBarMenu } from "./MenuBar";

afterEach(cleanup);

const chosen: string[] = [];
const entry = (label: string, disabled = false, onSelect = (): void => void chosen.push(label)) => ({
  label,
  disabled,
  onSelect,
});

function renderBar(extra: MenuBarMenu["entries"] = []) {
  chosen.length = 0;
  const menus: MenuBarMenu[] = [
    { title: "File", entries: [entry("New"), entry("Open", true), "line", entry("Save"), entry("Exit")] },
    { title: "Edit", entries: [entry("Undo"), entry("Copy"), entry("Cut"), ...extra] },
    { title: "Help", entries: [entry("About")] },
  ];
  render(
    <>
      <input aria-label="outside" />
      <MenuBar label="Main menu" menus={menus} />
    </>,
  );
  return { title: (name: string) => screen.getByRole("menuitem", { name }) };
}

const focused = () => document.activeElement?.textContent;
const key = (key: string) => fireEvent.keyDown(document.activeElement!, { key });
// The focus goes back to a title on the next task, after whatever the entry opened.
const settle = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

describe("MenuBar", () => {
  it("draws closed menus as buttons and builds a list only when one opens", () => {
    const { title } = renderBar();
    expect(screen.getByRole("menubar", { name: "Main menu" })).toBeTruthy();
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.pointerDown(title("File"), { button: 0 });
    const menu = screen.getByRole("menu", { name: "File" });
    expect(document.activeElement).toBe(menu);
    expect(title("File").getAttribute("aria-expanded")).toBe("true");
    expect(screen.getByRole("menuitem", { name: "Open" }).getAttribute("aria-disabled")).toBe("true");
    expect(screen.getByRole("menuitem", { name: "New" }).getAttribute("aria-disabled")).toBeNull();
    expect(screen.getAllByRole("separator")).toHaveLength(1);
  });

  it("moves through titles and entries by keyboard, skipping disabled entries", async () => {
    const { title } = renderBar([entry("Cross-out"), entry("Clear")]);
    title("File").focus();
    key("ArrowRight");
    expect(focused()).toBe("Edit");
    key("ArrowLeft");
    key("ArrowLeft");
    expect(focused()).toBe("Help");
    key("Home");
    key("ArrowDown");
    expect(focused()).toBe("New");
    key("ArrowDown");
    expect(focused()).toBe("Save");
    key("ArrowUp");
    key("ArrowUp");
    expect(focused()).toBe("Exit");
    key("Home");
    expect(focused()).toBe("New");
    // Type-ahead: a letter steps through the entries it begins; letters typed together make one word.
    key("ArrowRight");
    expect(focused()).toBe("Undo");
    key("c");
    expect(focused()).toBe("Copy");
    key("c");
    expect(focused()).toBe("Cut");
    key("c");
    expect(focused()).toBe("Cross-out");
    key("ArrowRight");
    expect(screen.getByRole("menu", { name: "Help" })).toBeTruthy();
    key("ArrowLeft");
    key("c");
    key("l");
    expect(focused()).toBe("Clear");
    key("ArrowRight");
    key("ArrowRight");
    expect(focused()).toBe("New");

    key("Escape");
    expect(screen.queryByRole("menu")).toBeNull();
    await settle();
    expect(document.activeElement).toBe(title("File"));

    key("Enter");
    key("End");
    key("Enter");
    expect(chosen).toEqual(["Exit"]);
    expect(screen.queryByRole("menu")).toBeNull();
    await settle();
    expect(document.activeElement).toBe(title("File"));

    // Tab closes from the title, so the browser moves on from the menu bar.
    key(" ");
    expect(focused()).toBe("New");
    key("Tab");
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(title("File"));
  });

  it("switches menus on hover while one is open, and runs only enabled entries", async () => {
    const { title } = renderBar();
    fireEvent.pointerOver(title("Edit"));
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.pointerDown(title("File"), { button: 0 });
    fireEvent.pointerOver(title("Edit"));
    expect(screen.getByRole("menu", { name: "Edit" })).toBeTruthy();
    fireEvent.pointerDown(title("Edit"), { button: 0 });
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.pointerDown(title("File"), { button: 0 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Open" }));
    expect(screen.getByRole("menu")).toBeTruthy();
    fireEvent.click(screen.getByRole("menuitem", { name: "Save" }));
    expect(chosen).toEqual(["Save"]);
    expect(screen.queryByRole("menu")).toBeNull();
    await settle();
    expect(document.activeElement).toBe(title("File"));
  });

  it("closes on a press or focus outside and leaves the focus there", async () => {
    const { title } = renderBar();
    const outside = screen.getByRole("textbox", { name: "outside" });
    fireEvent.pointerDown(title("File"), { button: 0 });
    fireEvent.pointerDown(outside, { button: 0 });
    expect(screen.queryByRole("menu")).toBeNull();

    fireEvent.pointerDown(title("Help"), { button: 0 });
    act(() => outside.focus());
    expect(screen.queryByRole("menu")).toBeNull();
    await settle();
    expect(document.activeElement).toBe(outside);
  });

  it("leaves the focus where an entry's action put it", async () => {
    const onSelect = vi.fn(() => screen.getByRole("textbox", { name: "outside" }).focus());
    const { title } = renderBar([entry("Paste", false, onSelect)]);
    fireEvent.pointerDown(title("Edit"), { button: 0 });
    fireEvent.click(screen.getByRole("menuitem", { name: "Paste" }));
    expect(onSelect).toHaveBeenCalledOnce();
    await settle();
    expect(document.activeElement).toBe(screen.getByRole("textbox", { name: "outside" }));
    expect(title("Edit").getAttribute("aria-expanded")).toBe("false");
  });
});
