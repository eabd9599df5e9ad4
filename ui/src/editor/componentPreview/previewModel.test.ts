import { describe, expect, it, vi } from "vitest";
import type { PreviewInfo } from "./previewMessages";
import { createPreviewModel, LOG_LIMIT, THEME_KEY, type PreviewDoors } from "./previewModel";

const info = (patch: Partial<PreviewInfo> = {}): PreviewInfo => ({
  exportName: "Button",
  exports: ["Button"],
  variants: ["Primary", "Ghost"],
  variant: "Primary",
  props: { label: "Save" },
  propsSource: "types",
  overridden: false,
  ...patch,
});

function setup(choices: Record<string, string> = {}) {
  const stored: Record<string, string> = { ...choices };
  const doors = {
    sampleProps: vi.fn(() => Promise.resolve('{ "label": "Send" }')),
    readChoice: (key: string) => stored[key] ?? null,
    storeChoice: vi.fn((key: string, value: string) => void (stored[key] = value)),
  } satisfies PreviewDoors;
  const model = createPreviewModel({ filePath: "/p/src/Button.tsx", doors });
  const posted: Array<[Record<string, unknown>, string]> = [];
  const page = { postMessage: (message: Record<string, unknown>, origin: string) => posted.push([message, origin]) };
  model.attachFrame({ contentWindow: page as unknown as Window });
  model.setOrigin("http://127.0.0.1:5173");
  const sent = () => posted.map(([message]) => message);
  return { model, doors, posted, sent, stored };
}

describe("the component preview's model", () => {
  it("posts only to the server's origin, and nothing without one", () => {
    const { model, posted } = setup({ [THEME_KEY]: "dark" });
    expect(model.getState().theme).toBe("dark");
    model.toggleTheme();
    expect(posted).toEqual([[{ source: "tovrane-host", type: "theme", theme: "light" }, "http://127.0.0.1:5173"]]);
    model.setOrigin(null);
    model.chooseVariant("Ghost");
    expect(posted).toHaveLength(1);
  });

  it("takes the page's props when it is ready, unless they were overridden", () => {
    const { model } = setup();
    model.receive({ type: "error", message: "" });
    expect(model.getState().renderError).toBe("The component failed to render.");
    model.receive({ type: "ready", ...info() });
    expect(model.getState()).toMatchObject({ renderError: null, variant: "Primary" });
    expect(JSON.parse(model.getState().propsText)).toEqual({ label: "Save" });
    model.setPropsText('{ "label": "Mine" }');
    model.receive({ type: "ready", ...info({ overridden: true, props: { label: "Other" } }) });
    expect(model.getState().propsText).toBe('{ "label": "Mine" }');
  });

  it("asks for the components' state only while the state panel is open", () => {
    const { model, sent } = setup();
    const components = [{ id: "1", name: "Button", depth: 0, hooks: [] }];
    model.receive({ type: "state", components });
    expect(model.getState().components).toBeNull();
    model.setPanel("state");
    model.receive({ type: "ready", ...info() });
    model.receive({ type: "state", components });
    expect(model.getState().components).toEqual(components);
    model.setPanel("props");
    expect(model.getState().components).toBeNull();
    expect(sent()).toEqual([
      { source: "tovrane-host", type: "inspect-state", on: true },
      { source: "tovrane-host", type: "inspect-state", on: true },
      { source: "tovrane-host", type: "inspect-state", on: false },
    ]);
  });

  it.each([
    ["[1, 2]", "Props must be a JSON object."],
    ["{ label", expect.stringContaining("JSON") as unknown as string],
  ])("refuses props %s and sends none", (text, problem) => {
    const { model, sent } = setup();
    model.setPropsText(text);
    model.applyProps();
    expect(model.getState().propsError).toEqual(problem);
    expect(sent()).toEqual([]);
  });

  it("sends sample props from a model, and says so when they cannot be made", async () => {
    const { model, doors, sent } = setup();
    model.receive({ type: "ready", ...info({ exportName: "default" }) });
    await model.aiProps("export default function Button() {}");
    expect(doors.sampleProps).toHaveBeenCalledWith(
      expect.objectContaining({ exportName: "", source: "export default function Button() {}" }),
    );
    expect(sent()).toEqual([{ source: "tovrane-host", type: "props", props: { label: "Send" } }]);
    doors.sampleProps.mockRejectedValueOnce(new Error("no model"));
    await model.aiProps("");
    expect(model.getState()).toMatchObject({ aiBusy: false, propsError: "Could not generate props: no model" });
  });

  it("keeps the newest activity only, and a reset reloads a page that never got ready", () => {
    const { model } = setup();
    for (let at = 0; at < LOG_LIMIT + 5; at += 1) model.receive({ type: "action", name: "onClick", args: [], at });
    const log = model.getState().log;
    expect(log).toHaveLength(LOG_LIMIT);
    expect(log[0]!.time).toBe(5);
    model.resetProps();
    expect(model.getState().reload).toBe(1);
  });
});
