import { describe, expect, it } from "vitest";
import {
  actionText,
  appliesHookField,
  hookValue,
  isFailedRequest,
  missingProvider,
  networkText,
  readPreviewMessage,
  type NetworkRecord,
} from "./previewMessages";

const frameWindow = { name: "frame" };
const ORIGIN = "http://127.0.0.1:5199";
const expected = { origin: ORIGIN, source: frameWindow };
const event = (data: unknown, origin = ORIGIN, source: unknown = frameWindow) => ({ origin, source, data });
const ready = {
  source: "tovrane-preview",
  type: "ready",
  exportName: "default",
  exports: ["default", "Card"],
  variants: [],
  variant: "",
  propsSource: "none",
  props: { title: "Hi" },
  overridden: false,
};

describe("preview messages", () => {
  it.each([
    ["another origin", event(ready, "http://127.0.0.1:5200")],
    ["the page's own origin", event(ready, "tovrane://localhost")],
    ["another window", event(ready, ORIGIN, { name: "other" })],
    ["no window", event(ready, ORIGIN, null)],
    ["no frame shown", { ...event(ready), expectedOrigin: null }],
    ["a string", event("ready")],
    ["an array", event([ready])],
    ["another source", event({ ...ready, source: "tovrane-host" })],
    ["no source", event({ ...ready, source: undefined })],
    ["an unknown type", event({ source: "tovrane-preview", type: "state-dump" })],
    ["ready without exports", event({ ...ready, exports: "default" })],
    ["ready without an export name", event({ ...ready, exportName: 3 })],
    ["an action without a name", event({ source: "tovrane-preview", type: "action", args: [] })],
    ["a request without a status", event({ source: "tovrane-preview", type: "network", method: "GET", url: "/a" })],
    [
      "a request with a text status",
      event({ source: "tovrane-preview", type: "network", method: "GET", url: "/a", status: "200" }),
    ],
  ])("ignores %s", (_name, message) => {
    const origin = "expectedOrigin" in message ? null : ORIGIN;
    expect(readPreviewMessage(message, { ...expected, origin })).toBeNull();
  });

  it("reads the page's messages from its own frame", () => {
    expect(readPreviewMessage(event(ready), expected)).toMatchObject({ type: "ready", exports: ["default", "Card"] });
    expect(readPreviewMessage(event({ source: "tovrane-preview", type: "error" }), expected)).toEqual({
      type: "error",
      message: "",
    });
    expect(
      readPreviewMessage(
        event({ source: "tovrane-preview", type: "action", name: "onClick", args: [1], at: 5 }),
        expected,
      ),
    ).toEqual({ type: "action", name: "onClick", args: [1], at: 5 });
    expect(
      readPreviewMessage(
        event({ source: "tovrane-preview", type: "network", method: "GET", url: "/a", status: 404, error: "", at: 1 }),
        expected,
      ),
    ).toMatchObject({ type: "network", status: 404, mocked: false, error: null, body: "" });
  });
});

const request = (over: Partial<NetworkRecord>): NetworkRecord => ({
  method: "GET",
  url: "http://127.0.0.1:5199/api/users",
  status: 200,
  body: "",
  mocked: false,
  proxied: false,
  error: null,
  at: 0,
  ...over,
});

describe("state lists", () => {
  it("keeps components with an id and hooks with an index; an unknown kind is read-only", () => {
    const message = readPreviewMessage(
      event({
        source: "tovrane-preview",
        type: "state",
        components: [
          {
            id: "c1",
            name: "List",
            depth: 1,
            hooks: [
              { index: 0, name: "useState", kind: "json", value: [1], text: "[1]", editable: true },
              { index: "2" },
            ],
          },
          { id: "c2", depth: -3, hooks: [{ index: 1, kind: "function", text: "f", editable: true }] },
          { name: "no id", hooks: [] },
          "text",
        ],
      }),
      expected,
    );
    expect(message).toEqual({
      type: "state",
      components: [
        {
          id: "c1",
          name: "List",
          depth: 1,
          hooks: [{ index: 0, name: "useState", kind: "json", value: [1], text: "[1]", editable: true }],
        },
        {
          id: "c2",
          name: "Anonymous",
          depth: 0,
          hooks: [{ index: 1, name: "useState", kind: "readonly", value: undefined, text: "f", editable: false }],
        },
      ],
    });
  });

  it.each([
    ["number", "42", { value: 42 }],
    ["number", "4x", { error: true }],
    ["number", "", { error: true }],
    ["json", '{"a":1}', { value: { a: 1 } }],
    ["json", "{a:1}", { error: true }],
    ["string", "hi", { value: "hi" }],
    ["string", "undefined", { value: undefined }],
    ["null", "null", { value: null }],
  ] as const)("a %s field with %j", (kind, text, result) => {
    expect(hookValue(kind, text)).toEqual(result);
  });

  it.each([
    [{ key: "Enter", shiftKey: false }, true],
    [{ key: "Enter", shiftKey: true }, false],
    [{ key: "Enter", shiftKey: false, isComposing: true }, false],
    [{ key: "a", shiftKey: false }, false],
  ])("a state field's key %j applies: %s", (key, applies) => {
    expect(appliesHookField(key)).toBe(applies);
  });
});

describe("log texts", () => {
  it.each([
    [request({}), "GET 127.0.0.1:5199/api/users → 200", false],
    [
      request({ url: "https://api.example.test/x", status: 0, error: "Failed to fetch" }),
      "GET api.example.test/x → failed · Failed to fetch",
      true,
    ],
    [request({ status: 404, mocked: true }), "GET 127.0.0.1:5199/api/users → 404 (mock)", false],
    [request({ method: "POST", status: 500 }), "POST 127.0.0.1:5199/api/users → 500", true],
    [request({ status: 399 }), "GET 127.0.0.1:5199/api/users → 399", false],
  ])("%#: a request reads %s", (record, text, failed) => {
    expect(networkText(record)).toBe(text);
    expect(isFailedRequest(record)).toBe(failed);
  });

  it("writes a callback with its arguments", () => {
    expect(actionText("onSelect", ["Ada", 3, { id: 1 }])).toBe('onSelect("Ada", 3, {"id":1})');
    expect(actionText("onClose", [])).toBe("onClose()");
  });
});

describe("missing providers", () => {
  it.each([
    ["useAuth must be used within AuthProvider", "AuthProvider"],
    ["useTheme must be used inside a ThemeProvider", "ThemeProvider"],
    ["Components must be wrapped in <QueryClientProvider>", "QueryClientProvider"],
    ["No QueryClientProvider set, use QueryClientProvider to set one", "QueryClientProvider"],
    ['could not find "store" in the context of "Connect(App)"', "Provider"],
    ["could not find react-redux context value", "Provider"],
    ["Cannot destructure property 'user' of useContext(...) as it is undefined.", ""],
    ["context value is undefined", ""],
    ["Cannot read properties of undefined (reading 'map')", null],
  ])("%s", (message, provider) => {
    expect(missingProvider(message)).toBe(provider);
  });
});
