// Where the focus goes when a dialog without a trigger closes: back to where
// it was when the dialog opened (the button that asked, the editor; for a
// dialog a menu's entry opened, where it was before the menu), unless
// something took it meanwhile. Left to the dialog library, it would go to a
// trigger there is none of, or to a menu entry that is gone, and so to nothing.

import { useCallback, useState } from "react";
import { focusedBeforeMenu, typingPlace } from "../base/focusTrail";

/** The dialog content's `onCloseAutoFocus`; call while the dialog is open, from its first render on. */
export function useReturnFocus(): (event: Event) => void {
  const [returnTo] = useState(typingPlace);
  return useCallback(
    (event: Event) => {
      event.preventDefault();
      const now = document.activeElement;
      const container = event.currentTarget instanceof Node ? event.currentTarget : null;
      const free = now === null || now === document.body || !now.isConnected || container?.contains(now) === true;
      // The element that asked may have gone with its row meanwhile: then the one before it.
      const target = returnTo instanceof HTMLElement && returnTo.isConnected ? returnTo : focusedBeforeMenu();
      if (free) target?.focus();
    },
    [returnTo],
  );
}
