// Where the focus goes when a dialog without a trigger closes: back to where
// it was when the dialog opened (the button that asked, the editor), unless
// something took it meanwhile. Left to the dialog library, it would go to a
// trigger there is none of, and so to nothing.

import { useCallback, useState } from "react";

/** The dialog content's `onCloseAutoFocus`; call while the dialog is open, from its first render on. */
export function useReturnFocus(): (event: Event) => void {
  const [returnTo] = useState(() => document.activeElement);
  return useCallback(
    (event: Event) => {
      event.preventDefault();
      const now = document.activeElement;
      const container = event.currentTarget instanceof Node ? event.currentTarget : null;
      const free = now === null || now === document.body || !now.isConnected || container?.contains(now) === true;
      if (free && returnTo instanceof HTMLElement && returnTo.isConnected) returnTo.focus();
    },
    [returnTo],
  );
}
