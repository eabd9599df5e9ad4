// The title bar's menu bar, light enough for the first screen: closed menus
// are plain buttons, and a menu's list is built only while it is open, in a
// layer on the page's body placed under its title and kept on screen.
//
// A press on a title opens or closes its menu; moving over another title
// while one is open opens that one; the pointer leaving an open list closes
// it, unless it goes back to the titles. From a title, Enter, Space and ArrowDown
// open at the first entry, ArrowLeft/Right and Home/End move between titles.
// In a list, ArrowUp/Down and Home/End move between the enabled entries,
// ArrowLeft/Right open the neighbouring menu, a letter goes to the next entry
// it begins, Enter or Space runs the entry. Escape closes and hands the focus
// back to the title; Tab closes and moves on from the title; a press or a
// focus elsewhere closes and leaves the focus there. An entry whose action
// moved the focus keeps it there.

import { useEffect, useId, useLayoutEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { isInMenu } from "../base/focusTrail";

export type MenuBarEntry = { label: string; keys?: string; disabled: boolean; onSelect: () => void } | "line";
export type MenuBarMenu = { title: string; entries: MenuBarEntry[] };

/** Where the focus goes once a list opens: the list itself (opened by pointer) or its first entry (by keyboard). */
type Opened = { index: number; focus: "list" | "first" };

// The list's distance below its title, and its least distance from the window's edges.
const GAP = 2;
const MARGIN = 4;
// Letters typed within this time of each other make one search.
const TYPE_AHEAD_MS = 1000;

const wrap = (index: number, count: number) => (index + count) % count;

export function MenuBar(props: { label: string; menus: MenuBarMenu[] }) {
  const [opened, setOpened] = useState<Opened | null>(null);
  const [tabStop, setTabStop] = useState(0);
  const bar = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const titles = useRef<(HTMLButtonElement | null)[]>([]);
  const id = useId();
  const count = props.menus.length;
  const isOpen = opened !== null;

  const open = (index: number, focus: Opened["focus"]) => {
    setTabStop(index);
    setOpened({ index, focus });
  };
  // Hands the focus back to the title (a press or a focus elsewhere closes without it, below).
  // The pointer leaving hands it back without the keyboard's ring, which WebKit would draw
  // for any focus a script moves.
  const close = (index: number, ring = true) => {
    setOpened(null);
    // After the list is gone and whatever the action opened has taken the focus.
    setTimeout(() => {
      const focused = document.activeElement;
      if (!focused || focused === document.body || isInMenu(focused))
        titles.current[index]?.focus(ring ? undefined : ({ focusVisible: false } as FocusOptions));
    }, 0);
  };

  useEffect(() => {
    if (!isOpen) return;
    const away = (event: Event) => {
      const target = event.target;
      if (!(target instanceof Node) || bar.current?.contains(target) || list.current?.contains(target)) return;
      setOpened(null);
    };
    document.addEventListener("pointerdown", away, true);
    document.addEventListener("focusin", away, true);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      document.removeEventListener("focusin", away, true);
    };
  }, [isOpen]);

  const onTitleKey = (index: number, event: React.KeyboardEvent) => {
    const moveTo = (next: number) => {
      if (opened) open(next, "first");
      else titles.current[next]?.focus();
    };
    switch (event.key) {
      case "Enter":
      case " ":
        if (opened?.index === index) close(index);
        else open(index, "first");
        break;
      case "ArrowDown":
        open(index, "first");
        break;
      case "ArrowRight":
        moveTo(wrap(index + 1, count));
        break;
      case "ArrowLeft":
        moveTo(wrap(index - 1, count));
        break;
      case "Home":
        moveTo(0);
        break;
      case "End":
        moveTo(count - 1);
        break;
      default:
        return;
    }
    event.preventDefault();
  };

  return (
    <div ref={bar} role="menubar" className="menubar" aria-label={props.label}>
      {props.menus.map((menu, index) => {
        const shown = opened?.index === index;
        return (
          <button
            key={menu.title}
            ref={(element) => {
              titles.current[index] = element;
            }}
            type="button"
            role="menuitem"
            id={`${id}-title-${index}`}
            className="menu-title"
            aria-haspopup="menu"
            aria-expanded={shown}
            aria-controls={shown ? `${id}-list` : undefined}
            data-state={shown ? "open" : "closed"}
            tabIndex={index === tabStop ? 0 : -1}
            onFocus={() => setTabStop(index)}
            onPointerDown={(event) => {
              if (event.button !== 0 || event.ctrlKey) return;
              if (shown) {
                close(index);
              } else {
                // The list takes the focus once drawn, not the title first.
                event.preventDefault();
                open(index, "list");
              }
            }}
            onPointerEnter={() => {
              if (opened && !shown) open(index, "list");
            }}
            onKeyDown={(event) => onTitleKey(index, event)}
          >
            {menu.title}
          </button>
        );
      })}
      {opened &&
        createPortal(
          <MenuList
            key={opened.index}
            listRef={list}
            id={`${id}-list`}
            labelledBy={`${id}-title-${opened.index}`}
            entries={props.menus[opened.index]?.entries ?? []}
            focus={opened.focus}
            onNeighbour={(step) => open(wrap(opened.index + step, count), "first")}
            onTab={() => {
              // From the title, so the browser's own move goes on from the menu bar.
              titles.current[opened.index]?.focus();
              setOpened(null);
            }}
            onClose={() => close(opened.index)}
            onLeave={(event) => {
              // Back to the titles (over the gap above the list) keeps it: another title opens there.
              const area = bar.current?.getBoundingClientRect();
              const toBar =
                area !== undefined &&
                event.clientX >= area.left &&
                event.clientX <= area.right &&
                event.clientY >= area.top &&
                event.clientY <= area.bottom + GAP + 1;
              if (!toBar) close(opened.index, false);
            }}
          />,
          document.body,
        )}
    </div>
  );
}

type MenuListProps = {
  listRef: React.RefObject<HTMLDivElement>;
  id: string;
  /** The title's id: the list's name and where it is placed. */
  labelledBy: string;
  entries: MenuBarEntry[];
  focus: Opened["focus"];
  onNeighbour: (step: 1 | -1) => void;
  onTab: () => void;
  onClose: () => void;
  /** The pointer left the list. */
  onLeave: (event: React.PointerEvent) => void;
};

// On whole device pixels, so the text is drawn sharp.
const toPixels = (length: number) => Math.round(length * devicePixelRatio) / devicePixelRatio;

/** Places the list under its title, inside the window, at most as tall as the room below. */
function place(element: HTMLElement, anchor: HTMLElement) {
  const title = anchor.getBoundingClientRect();
  const top = toPixels(title.bottom + GAP);
  const left = toPixels(Math.max(MARGIN, Math.min(title.left, window.innerWidth - element.offsetWidth - MARGIN)));
  element.style.top = `${top}px`;
  element.style.left = `${left}px`;
  // The height the style sets is the content's: its padding and border come on top.
  const style = getComputedStyle(element);
  const frame = ["paddingTop", "paddingBottom", "borderTopWidth", "borderBottomWidth"] as const;
  const edges = frame.reduce((sum, side) => sum + (parseFloat(style[side]) || 0), 0);
  element.style.maxHeight = `${Math.max(0, window.innerHeight - top - MARGIN - edges)}px`;
}

const enabledItems = (element: HTMLElement) =>
  Array.from(element.querySelectorAll<HTMLElement>('[role="menuitem"]:not([aria-disabled="true"])'));

function MenuList(props: MenuListProps) {
  const { listRef: ref, labelledBy, focus } = props;
  const search = useRef({ text: "", at: 0 });
  // Set by a press on an entry: its release then completes a click; a release
  // without one (pressed on the title, moved down) chooses the entry itself.
  const pressed = useRef(false);

  useLayoutEffect(() => {
    const element = ref.current;
    const title = document.getElementById(labelledBy);
    if (!element || !title) return;
    place(element, title);
    const target = focus === "first" ? (enabledItems(element)[0] ?? element) : element;
    target.focus({ preventScroll: true });
    const replace = () => place(element, title);
    window.addEventListener("resize", replace);
    return () => window.removeEventListener("resize", replace);
  }, [ref, labelledBy, focus]);

  const typeAhead = (items: HTMLElement[], at: number, key: string, time: number) => {
    const state = search.current;
    state.text = time - state.at < TYPE_AHEAD_MS ? state.text + key.toLowerCase() : key.toLowerCase();
    state.at = time;
    // The same letter again steps through the entries it begins.
    const text = /^(.)\1*$/su.test(state.text) ? key.toLowerCase() : state.text;
    const from = text.length === 1 ? at + 1 : Math.max(at, 0);
    const order = [...items.slice(from), ...items.slice(0, from)];
    const label = (item: HTMLElement) => (item.firstElementChild?.textContent ?? "").toLowerCase();
    order.find((item) => label(item).startsWith(text))?.focus({ preventScroll: true });
  };

  const onKeyDown = (event: React.KeyboardEvent<HTMLDivElement>) => {
    const items = enabledItems(event.currentTarget);
    const at = items.indexOf(document.activeElement as HTMLElement);
    const focusItem = (index: number) => items[wrap(index, items.length)]?.focus({ preventScroll: true });
    switch (event.key) {
      case "ArrowDown":
        focusItem(at < 0 ? 0 : at + 1);
        break;
      case "ArrowUp":
        focusItem(at < 0 ? -1 : at - 1);
        break;
      case "Home":
        focusItem(0);
        break;
      case "End":
        focusItem(-1);
        break;
      case "ArrowRight":
        props.onNeighbour(1);
        break;
      case "ArrowLeft":
        props.onNeighbour(-1);
        break;
      case "Escape":
        props.onClose();
        break;
      case "Tab":
        // Not prevented: the browser moves the focus on from the title.
        props.onTab();
        return;
      case "Enter":
      case " ":
        items[at]?.click();
        break;
      default:
        if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
        typeAhead(items, at, event.key, event.timeStamp);
    }
    event.preventDefault();
  };

  return (
    <div
      ref={ref}
      role="menu"
      id={props.id}
      aria-labelledby={props.labelledBy}
      aria-orientation="vertical"
      className="menu-list menubar-list"
      data-state="open"
      tabIndex={-1}
      onKeyDown={onKeyDown}
      onPointerLeave={(event) => {
        if (event.pointerType !== "touch") props.onLeave(event);
      }}
    >
      {props.entries.map((entry, index) =>
        entry === "line" ? (
          <div key={`line-${index}`} role="separator" aria-orientation="horizontal" className="menu-line" />
        ) : (
          <div
            key={entry.label}
            role="menuitem"
            className="menu-item"
            tabIndex={-1}
            aria-disabled={entry.disabled || undefined}
            data-disabled={entry.disabled ? "" : undefined}
            aria-keyshortcuts={entry.keys}
            onPointerDown={() => {
              pressed.current = true;
            }}
            onPointerUp={(event) => {
              if (!pressed.current) event.currentTarget.click();
              pressed.current = false;
            }}
            onPointerMove={(event) => {
              const target = entry.disabled ? ref.current : event.currentTarget;
              if (target && document.activeElement !== target) target.focus({ preventScroll: true });
            }}
            onPointerLeave={(event) => {
              if (document.activeElement === event.currentTarget) ref.current?.focus({ preventScroll: true });
            }}
            onClick={() => {
              if (entry.disabled) return;
              entry.onSelect();
              props.onClose();
            }}
          >
            <span>{entry.label}</span>
            {entry.keys && (
              <span className="menu-keys" aria-hidden="true">
                {entry.keys}
              </span>
            )}
          </div>
        ),
      )}
    </div>
  );
}
