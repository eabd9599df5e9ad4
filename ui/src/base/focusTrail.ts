// Where the focus was before a menu took it, or before the element that had
// it went away: the Edit menu's commands act there, and a closing dialog
// gives the focus back there.

/** True inside the title bar's menus and the buttons' drop-down menus, which take the focus while open. */
export const isInMenu = (element: Element) => element.closest('[role="menubar"], [role="menu"]') !== null;

/** The last few elements that had the focus outside the menus, the latest last. */
const trail: HTMLElement[] = [];
const TRAIL_LENGTH = 8;
if (typeof document !== "undefined")
  document.addEventListener(
    "focusin",
    (event) => {
      const target = event.target;
      if (!(target instanceof HTMLElement) || isInMenu(target)) return;
      const known = trail.indexOf(target);
      if (known >= 0) trail.splice(known, 1);
      trail.push(target);
      if (trail.length > TRAIL_LENGTH) trail.shift();
    },
    true,
  );

/** The element that last had the focus outside the menus and is still on the page. */
export function focusedBeforeMenu(): HTMLElement | null {
  for (let index = trail.length - 1; index >= 0; index -= 1) if (trail[index]!.isConnected) return trail[index]!;
  return null;
}

/**
 * Where the user is typing: the focused element, or, while a menu holds the
 * focus or nothing does (the focused button went with its row), the element
 * that had it before.
 */
export function typingPlace(): Element | null {
  const active = document.activeElement;
  if (active && active !== document.body && !isInMenu(active)) return active;
  return focusedBeforeMenu() ?? active;
}
