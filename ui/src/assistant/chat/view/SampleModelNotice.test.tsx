import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { onWindowEvent } from "../../../base/windowEvents";
import { OPEN_SETTINGS_EVENT } from "../../../frame/preferencesStore";
import { saveAIConfig } from "../../models/catalog";
import { clearSettings } from "../../../testing/settings";
import { SampleModelNotice } from "./SampleModelNotice";

afterEach(async () => {
  cleanup();
  await clearSettings();
});

describe("the notice of the stand-in model", () => {
  it("says no model is set up, opens the Local Engine page, and leaves once a model is configured", async () => {
    render(<SampleModelNotice model={undefined} />);
    const notice = screen.getByRole("note", { name: "No model is set up" });
    expect(notice.textContent).toContain("samples");
    expect(notice.textContent).toContain("Local Engine");
    const opened: unknown[] = [];
    const stop = onWindowEvent(OPEN_SETTINGS_EVENT, (detail) => opened.push(detail));
    fireEvent.click(screen.getByRole("button", { name: "Open AI Settings" }));
    stop();
    expect(opened).toEqual([{ section: "local" }]);
    await act(() => saveAIConfig({ provider: "openai", openaiApiKey: "k" }));
    expect(screen.queryByRole("note")).toBeNull();
  });
});
