// Says at once, over whatever the window shows, that the back end is gone,
// and offers the one way back: a reload once the program runs again.

import { useSyncExternalStore } from "react";
import { isConnectionLost, subscribeConnection } from "../invoke";

export const CONNECTION_LOST_TEXT = "The connection to Tovrane was closed. Nothing more can be saved or run from here.";

export const useConnectionLost = () => useSyncExternalStore(subscribeConnection, isConnectionLost);

export function ConnectionBanner() {
  const lost = useConnectionLost();
  if (!lost) return null;
  return (
    <div className="connection-banner" role="alert" data-testid="connection-lost">
      <span>{CONNECTION_LOST_TEXT}</span>
      <button type="button" className="connection-banner-reload" onClick={() => window.location.reload()}>
        Reload
      </button>
    </div>
  );
}
