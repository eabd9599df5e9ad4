import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HomeView } from "./HomeView";
import { provideProjectController } from "../frame/project";

vi.mock("./homeData", async (original) => ({
  ...(await original<typeof import("./homeData")>()),
  loadProjectDetails: async (path: string) =>
    path.includes("gone") ? { missing: true } : { missing: false, kind: { id: "react", label: "React" } },
}));

const controller = { loadProject: vi.fn(), openProject: vi.fn(), closeProject: vi.fn() };

beforeEach(() => {
  localStorage.clear();
  const now = Date.now();
  localStorage.setItem(
    "tovrane-recent-projects",
    JSON.stringify([
      { path: "/w/beta", name: "beta", lastOpened: now - 3_000_000 },
      { path: "/w/alpha", name: "alpha", lastOpened: now - 1_000 },
      { path: "/w/gone", name: "gone", lastOpened: now - 2_000_000 },
    ]),
  );
  controller.loadProject.mockClear();
  provideProjectController(controller);
});

afterEach(() => {
  cleanup();
  provideProjectController(null);
});

async function renderHome() {
  render(<HomeView />);
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("HomeView", () => {
  it("continues the last project and opens rows by number, never a missing one", async () => {
    await renderHome();
    const card = screen.getByRole("region", { name: "Continue" });
    expect(within(card).getByText("alpha")).toBeTruthy();
    fireEvent.click(within(card).getByRole("button", { name: "Continue" }));
    expect(controller.loadProject).toHaveBeenLastCalledWith("/w/alpha");

    fireEvent.keyDown(window, { key: "2", ctrlKey: true });
    expect(controller.loadProject).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Folder not found")).toBeTruthy();
    fireEvent.keyDown(window, { key: "3", ctrlKey: true });
    expect(controller.loadProject).toHaveBeenLastCalledWith("/w/beta");
  });

  it("puts pinned projects first, numbers them first, and filters by name or kind", async () => {
    localStorage.setItem("tovrane-pinned-projects", JSON.stringify(["/w/beta", "/w/not-in-list"]));
    await renderHome();
    const pinned = screen.getByRole("list", { name: "Pinned" });
    expect(within(pinned).getAllByRole("listitem")).toHaveLength(1);
    expect(within(pinned).getByText("beta")).toBeTruthy();
    fireEvent.keyDown(window, { key: "1", ctrlKey: true });
    expect(controller.loadProject).toHaveBeenLastCalledWith("/w/beta");

    const search = screen.getByRole("searchbox", { name: "Search projects" });
    fireEvent.change(search, { target: { value: "REACT" } });
    expect(screen.queryByText("gone")).toBeNull();
    fireEvent.change(search, { target: { value: "nothing" } });
    expect(screen.getByText("No projects match “nothing”")).toBeTruthy();
    fireEvent.keyDown(search, { key: "Escape" });
    expect(screen.getAllByRole("listitem")).toHaveLength(3);
  });

  it("opens a row's menu at a right-click, kept off the edges; the right button's release picks nothing; leaving the window closes it", async () => {
    await renderHome();
    const row = screen.getByText("alpha", { selector: ".project-row strong" }).closest("li")!;
    // jsdom's window is 1024 by 768: the corner stays 216 from the right and 220 from the bottom.
    fireEvent.contextMenu(row, { clientX: 1000, clientY: 700 });
    const menu = await screen.findByTestId("project-pointer-menu");
    const anchor = document.querySelector<HTMLElement>(".pointer-menu-anchor")!;
    expect([anchor.style.left, anchor.style.top]).toEqual(["808px", "548px"]);
    fireEvent.pointerUp(within(menu).getByRole("menuitem", { name: "Open" }));
    expect(controller.loadProject).not.toHaveBeenCalled();
    expect(screen.getByTestId("project-pointer-menu")).toBe(menu);
    act(() => void window.dispatchEvent(new Event("blur")));
    expect(screen.queryByTestId("project-pointer-menu")).toBeNull();

    fireEvent.contextMenu(row, { clientX: 40, clientY: 50 });
    const again = await screen.findByTestId("project-pointer-menu");
    expect([anchor.isConnected, document.querySelector<HTMLElement>(".pointer-menu-anchor")!.style.left]).toEqual([
      false,
      "40px",
    ]);
    fireEvent.click(within(again).getByRole("menuitem", { name: "Open" }));
    expect(controller.loadProject).toHaveBeenLastCalledWith("/w/alpha");
  });

  it("starts a new project with Primary+N once the controller can create one, and goes back on Cancel", async () => {
    await renderHome();
    expect((screen.getByRole("button", { name: /New project/ }) as HTMLButtonElement).disabled).toBe(true);
    cleanup();
    const createProject = vi.fn(async () => undefined);
    provideProjectController({ ...controller, createProject });
    await renderHome();
    fireEvent.keyDown(window, { key: "n", ctrlKey: true });
    const form = await screen.findByRole("form", { name: "New project" });
    fireEvent.change(within(form).getByRole("textbox", { name: "Project name" }), { target: { value: "site" } });
    fireEvent.click(within(form).getByRole("button", { name: /^Website/ }));
    fireEvent.click(within(form).getByRole("button", { name: "Create project" }));
    await act(async () => undefined);
    expect(createProject).toHaveBeenCalledWith("site", "website", "Tailwind Landing Page");
    fireEvent.click(within(form).getByRole("button", { name: "Cancel" }));
    expect(screen.getByRole("region", { name: "Continue" })).toBeTruthy();
  });
});
