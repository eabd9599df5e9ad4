import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { NotificationLayer } from "./NotificationLayer";
import { notificationCenter } from "../frame/notifications";

afterEach(() => {
  act(() => {
    notificationCenter.clear();
    notificationCenter.closePanel();
  });
  cleanup();
});

const files = ["a.txt", "b.png", "c.md", "d.ts", "e.rs", "f.go"].map((name, index) => ({
  name,
  size: 1000 + index * 2048,
  bytes: [],
}));

describe("a shared transfer's files", () => {
  it("show three chips and a count in the toast, four in the panel, where +n more shows the rest", () => {
    render(<NotificationLayer />);
    act(
      () =>
        void notificationCenter.takeIn({
          id: "share-t1",
          kind: "share",
          title: "Share from Beta",
          body: "6 files",
          transfer: { id: "t1", senderName: "Beta", title: "Logs", message: "", files },
        }),
    );
    const toast = screen.getByTestId("toast");
    const chips = (box: HTMLElement) => Array.from(box.querySelectorAll(".file-chip"), (chip) => chip.textContent);
    expect(chips(toast)).toEqual(["a.txt", "b.png", "c.md"]);
    expect(toast.querySelector(".file-chip")!.getAttribute("title")).toBe("a.txt · 1000 B");
    expect(within(toast).getByText("+3")).toBeTruthy();

    act(() => notificationCenter.openPanel());
    const row = within(screen.getByTestId("notification-panel")).getByTestId("notice-row");
    expect(chips(row)).toEqual(["a.txt", "b.png", "c.md", "d.ts"]);
    fireEvent.click(within(row).getByRole("button", { name: "+2 more" }));
    expect(chips(row)).toEqual(["a.txt", "b.png", "c.md", "d.ts", "e.rs", "f.go"]);
    expect(row.querySelectorAll(".file-chip")[5]!.getAttribute("title")).toBe("f.go · 11.0 KB");
    fireEvent.click(within(row).getByRole("button", { name: "Show less" }));
    expect(chips(row)).toHaveLength(4);
  });
});
