// The first-interactive benchmark's third floor: the interface's first screen
// as it stood when its "File" menu showed, captured from the running page and
// drawn again here by the interface's React and its own style sheets, with
// none of its code, stores or calls. Its "File" press shows one item. What
// drawing that screen costs in this stack, so where the aim can lie.

import { createElement, useState, type CSSProperties, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { FloorMenuList } from "./floorMenu";

/** A captured node: text, or [tag, attributes, children]. */
export type ScreenNode = string | [string, Record<string, string>, ScreenNode[]];

declare global {
  interface Window {
    screenFloor?: ScreenNode[];
  }
}

const RENAMED: Record<string, string> = { class: "className", for: "htmlFor", tabindex: "tabIndex" };
const BOOLEAN = new Set(["disabled", "readonly", "checked", "hidden", "autofocus", "spellcheck"]);

function styleObject(text: string): CSSProperties {
  const style: Record<string, string> = {};
  for (const declaration of text.split(";")) {
    const colon = declaration.indexOf(":");
    if (colon < 0) continue;
    const name = declaration.slice(0, colon).trim();
    const key = name.startsWith("--") ? name : name.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());
    style[key] = declaration.slice(colon + 1).trim();
  }
  return style as CSSProperties;
}

function props(attributes: Record<string, string>): Record<string, unknown> {
  const result: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(attributes)) {
    if (name === "style") result.style = styleObject(value);
    else if (name === "value") result.defaultValue = value;
    else if (BOOLEAN.has(name)) result[name === "readonly" ? "readOnly" : name] = value !== "false";
    else result[RENAMED[name] ?? name] = value;
  }
  return result;
}

function isFile(node: ScreenNode): boolean {
  return typeof node !== "string" && node[1].role === "menuitem" && node[2].join("") === "File";
}

function draw(nodes: ScreenNode[], open: () => void): ReactNode[] {
  return nodes.map((node, index) => {
    if (typeof node === "string") return node;
    const [tag, attributes, children] = node;
    const drawn = props(attributes);
    drawn.key = index;
    if (isFile(node)) drawn.onPointerDown = open;
    return createElement(tag, drawn, ...draw(children, open));
  });
}

function ScreenFloor({ screen }: { screen: ScreenNode[] }) {
  const [open, setOpen] = useState(false);
  return (
    <>
      {draw(screen, () => setOpen(true))}
      {open && <FloorMenuList />}
    </>
  );
}

const container = document.getElementById("root");
if (container && window.screenFloor) createRoot(container).render(<ScreenFloor screen={window.screenFloor} />);
