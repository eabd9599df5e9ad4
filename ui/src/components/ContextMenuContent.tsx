import * as ContextMenu from "@radix-ui/react-context-menu";
import { type ComponentPropsWithoutRef, forwardRef, useRef } from "react";

/**
 * A context menu's content that ignores the release of the press that opened
 * it. On Linux the menu opens on the right button's press, under the pointer,
 * and the menu library takes a release on an item without a press on it as a
 * click: a quick right-click chose whatever item lay under the pointer
 * ("Delete"). Until a press starts inside the open menu, releases are not
 * clicks; the keyboard and ordinary clicks are untouched. Mounted anew at each
 * opening, so each menu starts unpressed.
 */
export const ContextMenuContent = forwardRef<HTMLDivElement, ComponentPropsWithoutRef<typeof ContextMenu.Content>>(
  function ContextMenuContent({ onPointerDownCapture, onPointerUpCapture, ...props }, ref) {
    const pressed = useRef(false);
    return (
      <ContextMenu.Content
        ref={ref}
        {...props}
        onPointerDownCapture={(event) => {
          pressed.current = true;
          onPointerDownCapture?.(event);
        }}
        onPointerUpCapture={(event) => {
          if (!pressed.current) event.preventDefault();
          onPointerUpCapture?.(event);
        }}
      />
    );
  },
);
