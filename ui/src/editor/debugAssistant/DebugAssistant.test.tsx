import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";

// Each look-up answers when the test says so.
const looks: { path: string; answer: () => void }[] = [];
vi.mock("../../invoke", async (original) => ({
  ...(await original<typeof import("../../invoke")>()),
  statPath: (path: string) =>
    new Promise((resolve) => looks.push({ path, answer: () => resolve({ isFile: true, isDirectory: false }) })),
}));
vi.mock("../../frame/project", async (original) => ({
  ...(await original<typeof import("../../frame/project")>()),
  useWindowProject: () => ({ path: "/p" }),
}));

import { dispatchWindowEvent } from "../../base/windowEvents";
import { OPEN_DEBUG_ASSISTANT_EVENT } from "../../base/assistantEvents";
import { DebugAssistant } from "./DebugAssistant";

afterEach(() => {
  cleanup();
  looks.length = 0;
});

describe("the debug assistant's File field", () => {
  it("keeps the resolved file when a key comes before the resolved path is drawn", async () => {
    render(<DebugAssistant />);
    act(() => dispatchWindowEvent(OPEN_DEBUG_ASSISTANT_EVENT, { errorText: "" }));
    const text = screen.getByRole("textbox", { name: "Error text" });
    const file = screen.getByRole("textbox", { name: "File" });
    fireEvent.change(text, { target: { value: "config.json:3:1" } });
    expect(looks.map((look) => look.path)).toEqual(["/p/config.json"]);
    // The answer lands, and the next key is handled before the page draws it.
    await act(async () => {
      looks[0]!.answer();
      await new Promise((settled) => setTimeout(settled, 0));
      fireEvent.change(text, { target: { value: "config.json:3:17" } });
    });
    await act(async () => looks.slice(1).forEach((look) => look.answer()));
    expect((file as HTMLInputElement).value).toBe("/p/config.json");
  });
});
