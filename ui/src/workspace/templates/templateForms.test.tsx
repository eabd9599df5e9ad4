import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const disk = new Map<string, string>();
const calls: string[] = [];
vi.mock("../../invoke", async (original) => ({
  ...(await original<typeof import("../../invoke")>()),
  pathExists: async (path: string) => disk.has(path),
  createFile: async (path: string) => {
    calls.push(`create ${path}`);
    disk.set(path, "");
    return null;
  },
  writeUtf8TextFile: async (path: string, contents: string) => {
    calls.push(`write ${path}`);
    disk.set(path, contents);
    return null;
  },
  emitFileChanged: async () => undefined,
}));
vi.mock("../activeExplorer", () => ({ activeExplorer: () => ({ targetFolder: () => "/p/src" }) }));
vi.mock("../project", async (original) => ({
  ...(await original<typeof import("../project")>()),
  useProject: () => ({ projectPath: "/p" }),
}));

import { NewFileDialog } from "../NewFileDialog";
import { askSaveLocation, openNewFileDialog, provideCreateFileHandler } from "../newFileRequest";
import { NewProjectForm } from "../NewProjectForm";

afterEach(cleanup);
beforeEach(() => {
  disk.clear();
  calls.length = 0;
});

describe("new project form", () => {
  it("picks a type's first stack, checks the name and hands over name, type and stack", async () => {
    const onCreate = vi.fn(async () => undefined);
    render(<NewProjectForm onCreate={onCreate} onCancel={() => undefined} />);
    const create = screen.getByRole("button", { name: "Create project" }) as HTMLButtonElement;
    fireEvent.change(screen.getByRole("textbox", { name: "Project name" }), { target: { value: "  Space Game " } });
    expect(create.disabled).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: /^Game/ }));
    expect((screen.getByRole("radio", { name: "Three.js (3D Orbit Box)" }) as HTMLInputElement).checked).toBe(true);
    fireEvent.click(screen.getByRole("radio", { name: "Kaboom.js (Retro Platformer)" }));

    fireEvent.change(screen.getByRole("textbox", { name: "Project name" }), { target: { value: "../up" } });
    expect(screen.getByRole("alert").textContent).toBe("Use a folder name, not a path.");
    expect(create.disabled).toBe(true);

    fireEvent.change(screen.getByRole("textbox", { name: "Project name" }), { target: { value: "  Space Game " } });
    fireEvent.click(create);
    await waitFor(() => expect(onCreate).toHaveBeenCalledWith("Space Game", "game", "Kaboom.js (Retro Platformer)"));
  });

  it("shows why a project could not be made", async () => {
    render(
      <NewProjectForm onCreate={async () => Promise.reject(new Error("folder exists"))} onCancel={() => undefined} />,
    );
    fireEvent.change(screen.getByRole("textbox", { name: "Project name" }), { target: { value: "app" } });
    fireEvent.click(screen.getByRole("button", { name: /^Empty Folder/ }));
    expect(screen.queryByRole("radiogroup")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Create project" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Could not create the project: folder exists");
  });
});

describe("new file dialog", () => {
  it("fills name and content from a starter and stages the file in the active folder once the handler is lent", async () => {
    render(<NewFileDialog />);
    act(() => openNewFileDialog());
    expect(screen.getByText("src")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "React component" }));
    const name = screen.getByRole("textbox", { name: "File name" }) as HTMLInputElement;
    expect(name.value).toBe("Component.tsx");
    expect((screen.getByRole("textbox", { name: "Initial content" }) as HTMLTextAreaElement).value).toContain(
      "interface Props",
    );

    fireEvent.change(name, { target: { value: "../Component.tsx" } });
    expect(screen.getByRole("alert").textContent).toBe("Use a file name, not a path.");
    expect((screen.getByRole("button", { name: "Create File" }) as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(name, { target: { value: "notes" } });
    const button = screen.getByRole("button", { name: "Create File" }) as HTMLButtonElement;
    fireEvent.keyDown(name, { key: "Enter", ctrlKey: true });
    // Before the window lends its review handler the file waits for it: nothing is written past the review.
    await waitFor(() => expect(button.disabled).toBe(true));
    await act(async () => {});
    expect(screen.queryByRole("dialog")).not.toBeNull();
    expect(calls).toEqual([]);
    const staged: string[] = [];
    const takeBack = provideCreateFileHandler(async (path, content) => void staged.push(`${path}=${content}`));
    try {
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(staged).toHaveLength(1);
      expect(staged[0]).toMatch(/^\/p\/src\/notes\.txt=.*interface Props/s);
      expect(calls).toEqual([]);
    } finally {
      takeBack();
    }
  });

  it("refuses a name that is taken instead of overwriting it", async () => {
    disk.set("/p/src/kept.md", "mine");
    render(<NewFileDialog />);
    act(() => openNewFileDialog());
    fireEvent.change(screen.getByRole("textbox", { name: "File name" }), { target: { value: "kept.md" } });
    fireEvent.click(screen.getByRole("button", { name: "Create File" }));
    expect((await screen.findByRole("alert")).textContent).toBe("A file or folder with that name already exists.");
    expect(disk.get("/p/src/kept.md")).toBe("mine");
    expect(calls).toEqual([]);
  });

  it("stages the file through the window's handler once lent, still refusing a taken name", async () => {
    const staged: string[] = [];
    const takeBack = provideCreateFileHandler(async (path, content) => void staged.push(`${path}=${content}`));
    try {
      disk.set("/p/src/kept.md", "mine");
      render(<NewFileDialog />);
      act(() => openNewFileDialog());
      const name = screen.getByRole("textbox", { name: "File name" });
      fireEvent.change(name, { target: { value: "kept.md" } });
      fireEvent.click(screen.getByRole("button", { name: "Create File" }));
      expect((await screen.findByRole("alert")).textContent).toBe("A file or folder with that name already exists.");
      fireEvent.change(name, { target: { value: "fresh.md" } });
      fireEvent.change(screen.getByRole("textbox", { name: "Initial content" }), { target: { value: "# Fresh" } });
      fireEvent.click(screen.getByRole("button", { name: "Create File" }));
      await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
      expect(staged).toEqual(["/p/src/fresh.md=# Fresh"]);
      expect(calls).toEqual([]);
    } finally {
      takeBack();
    }
  });

  it("names the file a new tab is saved to, or answers nothing when cancelled", async () => {
    render(<NewFileDialog />);
    let answer: Promise<string | null> = Promise.resolve(null);
    act(() => {
      answer = askSaveLocation("Untitled-2");
    });
    expect(screen.getByRole("dialog", { name: "Save Untitled-2" })).toBeTruthy();
    expect(screen.queryByRole("textbox", { name: "Initial content" })).toBeNull();
    expect((screen.getByRole("textbox", { name: "File name" }) as HTMLInputElement).value).toBe("Untitled-2.txt");
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(await answer).toBe("/p/src/Untitled-2.txt");
    expect(calls).toEqual([]);

    act(() => {
      answer = askSaveLocation("Untitled-3");
    });
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(await answer).toBeNull();
  });
});
