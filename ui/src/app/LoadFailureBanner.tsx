// The banner shown once a part of the page failed to download.

import { X } from "lucide-react";
import { useSyncExternalStore } from "react";
import { dismissLoadFailure, isLoadFailureShown, subscribeLoadFailure } from "../frame/loadFailures";

export function LoadFailureBanner() {
  const shown = useSyncExternalStore(subscribeLoadFailure, isLoadFailureShown);
  if (!shown) return null;
  return (
    <div className="load-failure-banner" role="alert" data-testid="load-failure-banner">
      <span>Some parts of Tovrane could not load. Save your work, then reload.</span>
      <button type="button" className="primary" onClick={() => window.location.reload()}>
        Reload
      </button>
      <button type="button" className="icon-button" aria-label="Dismiss" onClick={dismissLoadFailure}>
        <X size={14} aria-hidden />
      </button>
    </div>
  );
}
