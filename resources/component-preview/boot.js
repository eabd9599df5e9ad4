// The preview page's own script: renders one export of the previewed file
// with the props the editor sends, reports its callbacks and requests to the
// editor, and answers requests that have a mock. It runs in the editor's
// frame on the runner's own origin; it speaks only to its parent window.
import "/__tovrane_preview_mocks.js";
import * as React from "react";
import { createRoot } from "react-dom/client";
import { Providers } from "/__tovrane_preview_setup.js";

const config = JSON.parse(document.getElementById("tovrane-config").textContent);
const framed = window.parent !== window;

function post(message) {
  if (!framed) return;
  try {
    window.parent.postMessage({ source: "tovrane-preview", ...message }, "*");
  } catch {
    // A message that cannot be cloned is dropped; the preview goes on.
  }
}

const LIMIT = 20000;
function describe(value, depth = 0) {
  if (value === undefined) return "undefined";
  if (typeof value === "function") return `[function ${value.name || "anonymous"}]`;
  if (value && typeof value === "object") {
    if (typeof value.nativeEvent === "object" && typeof value.type === "string") return `[${value.type} event]`;
    if (typeof Event !== "undefined" && value instanceof Event) return `[${value.type} event]`;
    if (typeof Node !== "undefined" && value instanceof Node) return `[${value.nodeName.toLowerCase()}]`;
    if (value instanceof Date) return value.toISOString();
    if (depth > 3) return "[…]";
    if (Array.isArray(value)) return value.slice(0, 20).map((entry) => describe(entry, depth + 1));
    const out = {};
    for (const key of Object.keys(value).slice(0, 30)) out[key] = describe(value[key], depth + 1);
    return out;
  }
  return value;
}

// Callback markers become functions that report their calls; date markers become dates.
function hydrate(value) {
  if (Array.isArray(value)) return value.map(hydrate);
  if (value && typeof value === "object") {
    if (typeof value.__tovraneFn === "string") {
      const name = value.__tovraneFn;
      return (...args) => post({ type: "action", name, args: describe(args), at: Date.now() });
    }
    if (typeof value.__tovraneDate === "string") return new Date(value.__tovraneDate);
    const out = {};
    for (const [key, entry] of Object.entries(value)) out[key] = hydrate(entry);
    return out;
  }
  return value;
}

// --- Requests ------------------------------------------------------------

function mockKey(method, url) {
  const parsed = new URL(url, window.location.href);
  const where = parsed.origin === window.location.origin ? parsed.pathname + parsed.search : parsed.href;
  return `${method.toUpperCase()} ${where}`;
}

function findMock(method, url) {
  const mocks = globalThis.__tovraneMocks || {};
  const key = mockKey(method, url);
  if (Object.prototype.hasOwnProperty.call(mocks, key)) return mocks[key];
  const bare = key.replace(/\?.*$/, "");
  return Object.prototype.hasOwnProperty.call(mocks, bare) ? mocks[bare] : null;
}

const realFetch = window.fetch.bind(window);
window.fetch = async (input, init) => {
  const request = new Request(input, init);
  const method = request.method.toUpperCase();
  const url = request.url;
  const mock = findMock(method, url);
  if (mock) {
    const status = Number.isInteger(mock.status) ? mock.status : 200;
    const text = typeof mock.body === "string" ? mock.body : JSON.stringify(mock.body ?? null);
    post({ type: "network", method, url, status, body: text.slice(0, LIMIT), mocked: true, proxied: false, error: null, at: Date.now() });
    return new Response(text, { status, headers: { "content-type": "application/json" } });
  }
  try {
    const response = await realFetch(request);
    let body = "";
    try {
      body = (await response.clone().text()).slice(0, LIMIT);
    } catch {
      // A body that cannot be read is logged without it.
    }
    post({ type: "network", method, url, status: response.status, body, mocked: false, proxied: false, error: null, at: Date.now() });
    return response;
  } catch (failure) {
    post({ type: "network", method, url, status: 0, body: "", mocked: false, proxied: false, error: String(failure && failure.message ? failure.message : failure), at: Date.now() });
    throw failure;
  }
};

// --- Rendering -----------------------------------------------------------

const isComponent = (value) =>
  typeof value === "function" || (value !== null && typeof value === "object" && "$$typeof" in value);

const state = {
  module: null,
  variants: {},
  exportName: "",
  variant: "",
  props: {},
  overridden: false,
  generation: 0,
};

function exportsOf(module) {
  return Object.keys(module).filter((name) => isComponent(module[name]) && (name === "default" || /^[A-Z]/.test(name)));
}

function variantsOf(module) {
  const out = {};
  for (const [name, value] of Object.entries(module || {})) {
    if (value && typeof value === "object" && !Array.isArray(value) && !("$$typeof" in value)) out[name] = value;
  }
  return out;
}

function setTheme(theme) {
  const dark = theme === "dark";
  document.documentElement.dataset.theme = dark ? "dark" : "light";
  document.documentElement.classList.toggle("dark", dark);
  document.documentElement.style.colorScheme = dark ? "dark" : "light";
}

function errorMessage(failure) {
  if (failure && typeof failure.message === "string") return failure.message;
  return String(failure);
}

class Boundary extends React.Component {
  constructor(props) {
    super(props);
    this.state = { failed: false };
  }
  static getDerivedStateFromError() {
    return { failed: true };
  }
  componentDidCatch(failure) {
    post({ type: "error", message: errorMessage(failure) });
  }
  render() {
    return this.state.failed ? null : this.props.children;
  }
}

let root = null;
function render() {
  const exports = exportsOf(state.module);
  const name = exports.includes(state.exportName) ? state.exportName : exports.includes("default") ? "default" : exports[0];
  if (!name) {
    post({ type: "error", message: "This file exports no React component to preview." });
    return;
  }
  state.exportName = name;
  const Component = state.module[name];
  const tree = React.createElement(
    Boundary,
    { key: state.generation },
    React.createElement(Providers || React.Fragment, null, React.createElement(Component, hydrate(state.props))),
  );
  root ??= createRoot(document.getElementById("tovrane-root"));
  root.render(tree);
}

const typedFromTypes = () => !state.overridden && Object.keys(typedFor(exportsOf(state.module))).length > 0;

function announce() {
  post({
    type: "ready",
    exportName: state.exportName,
    exports: exportsOf(state.module),
    variants: Object.keys(state.variants),
    variant: state.variant,
    propsSource: state.variant ? "variant" : typedFromTypes() ? "types" : "none",
    props: state.props,
    overridden: state.overridden,
  });
}

// Props made from the file's types for the shown export, when it has them.
function typedFor(exports) {
  const typed = config.typedProps || {};
  const name = exports.includes(state.exportName) ? state.exportName : exports.includes("default") ? "default" : exports[0];
  return name && typed[name] ? typed[name] : {};
}

function chooseVariant(name) {
  state.variant = Object.prototype.hasOwnProperty.call(state.variants, name) ? name : "";
  state.props = state.variant ? state.variants[state.variant] : typedFor(exportsOf(state.module));
  state.overridden = false;
  state.generation += 1;
  render();
  announce();
}

// --- State inspection ------------------------------------------------------

let inspecting = false;
let stateFibers = new Map();
const fiberIds = new WeakMap();
let nextFiberId = 1;
let lastState = "";

function fiberIdOf(fiber) {
  let id = fiberIds.get(fiber) ?? (fiber.alternate ? fiberIds.get(fiber.alternate) : undefined);
  if (id === undefined) id = `c${nextFiberId++}`;
  fiberIds.set(fiber, id);
  if (fiber.alternate) fiberIds.set(fiber.alternate, id);
  return id;
}

function currentRootFiber() {
  const container = document.getElementById("tovrane-root");
  const key = container && Object.keys(container).find((name) => name.startsWith("__reactContainer$"));
  return key ? (container[key].stateNode?.current ?? null) : null;
}

function hookKind(value) {
  if (value === null) return "null";
  if (typeof value === "boolean") return "boolean";
  if (typeof value === "number") return Number.isFinite(value) ? "number" : "readonly";
  if (typeof value === "string") return "string";
  if (typeof value === "object") {
    try {
      JSON.stringify(value);
      return Object.getPrototypeOf(value) === Object.prototype || Array.isArray(value) ? "json" : "readonly";
    } catch {
      return "readonly";
    }
  }
  return "readonly";
}

function hookText(value, kind) {
  if (kind === "json") return JSON.stringify(value, null, 2);
  if (kind === "readonly") return value && typeof value === "object" ? JSON.stringify(describe(value)) : String(value);
  return String(value);
}

// Function components (plain, forward-ref and memo) with state hooks, in tree order.
function scanState() {
  const components = [];
  const fibers = new Map();
  const visit = (fiber, depth) => {
    for (let node = fiber; node; node = node.sibling) {
      let childDepth = depth;
      if ([0, 11, 14, 15].includes(node.tag) && node.memoizedState && typeof node.type !== "string") {
        const hooks = [];
        let hook = node.memoizedState;
        for (let index = 0; hook && index < 200; index += 1, hook = hook.next) {
          if (!hook.queue || typeof hook.queue.dispatch !== "function") continue;
          const kind = hookKind(hook.memoizedState);
          const reducer = hook.queue.lastRenderedReducer;
          hooks.push({
            index,
            name: reducer && reducer.name && reducer.name !== "basicStateReducer" ? "useReducer" : "useState",
            kind,
            value: kind === "readonly" ? null : hook.memoizedState,
            text: hookText(hook.memoizedState, kind),
            editable: kind !== "readonly",
          });
        }
        if (hooks.length) {
          const type = node.type || {};
          const inner = type.render || type.type || type;
          const id = fiberIdOf(node);
          fibers.set(id, node);
          components.push({ id, name: type.displayName || inner.displayName || inner.name || "Anonymous", depth, hooks });
        }
        childDepth = depth + 1;
      }
      if (node.child) visit(node.child, childDepth);
    }
  };
  const root = currentRootFiber();
  if (root) visit(root.child, 0);
  stateFibers = fibers;
  return components;
}

function reportState(force = false) {
  if (!inspecting) return;
  let components;
  try {
    components = scanState();
  } catch {
    components = [];
  }
  const text = JSON.stringify(components);
  if (!force && text === lastState) return;
  lastState = text;
  post({ type: "state", components });
}

setInterval(() => reportState(), 1000);

function setState(id, index, value) {
  let fiber = stateFibers.get(id);
  if (!fiber) return;
  let hook = fiber.memoizedState;
  for (let at = 0; hook && at < index; at += 1) hook = hook.next;
  if (!hook || !hook.queue || typeof hook.queue.dispatch !== "function") return;
  // A function would be taken as an updater; state that was a value stays a value.
  hook.queue.dispatch(() => value);
  setTimeout(() => reportState(true), 50);
}

window.addEventListener("message", (event) => {
  if (!framed || event.source !== window.parent) return;
  const data = event.data;
  if (!data || typeof data !== "object" || data.source !== "tovrane-host") return;
  if (data.type === "theme" && (data.theme === "light" || data.theme === "dark")) setTheme(data.theme);
  else if (data.type === "variant" && typeof data.variant === "string") chooseVariant(data.variant);
  else if (data.type === "props" && data.props && typeof data.props === "object" && !Array.isArray(data.props)) {
    state.props = data.props;
    state.overridden = true;
    state.generation += 1;
    render();
    setTimeout(() => reportState(true), 50);
  } else if (data.type === "inspect-state") {
    inspecting = data.on === true;
    lastState = "";
    if (inspecting) setTimeout(() => reportState(true), 0);
  } else if (data.type === "set-state" && typeof data.id === "string" && Number.isInteger(data.index)) {
    setState(data.id, data.index, data.value);
  }
});

window.addEventListener("error", (event) => post({ type: "error", message: errorMessage(event.error ?? event.message) }));
window.addEventListener("unhandledrejection", (event) => post({ type: "error", message: errorMessage(event.reason) }));
if (import.meta.hot) import.meta.hot.on("vite:error", (payload) => post({ type: "error", message: errorMessage(payload.err) }));

setTheme(config.theme);

// The file's entry calls this with the file's module, then again with each new version.
window.__tovranePreviewShow = (module, variantsModule) => {
  const first = state.module === null;
  state.module = module;
  state.variants = variantsOf(variantsModule);
  if (first) {
    state.exportName = config.export || "";
    state.variant = Object.prototype.hasOwnProperty.call(state.variants, config.variant) ? config.variant : "";
    if (!state.variant && !config.variant) state.variant = Object.keys(state.variants)[0] || "";
    state.props = state.variant ? state.variants[state.variant] : typedFor(exportsOf(module));
  }
  render();
  announce();
};

import(/* @vite-ignore */ config.entry).catch((failure) => post({ type: "error", message: errorMessage(failure) }));
