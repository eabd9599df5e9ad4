// Holding a subscription for a component's lifetime. The component subscribes
// when it mounts and keeps a disposed flag: disposed before the subscription
// settles, it ends the subscription as soon as the handle arrives; otherwise it
// keeps the handle and calls it when disposed. A failed subscription is
// reported and the component runs without that event.

import type { Unlisten } from "./events";

export interface SubscriptionCallbacks {
  /** Runs once the subscription is in place (not after disposal). */
  onReady?: () => void;
  /** Runs when the subscription failed (not after disposal). */
  onFailure: (reason: unknown) => void;
}

/** Starts a subscription and answers the function that disposes of it. */
export function holdSubscription(subscribe: () => Promise<Unlisten>, callbacks: SubscriptionCallbacks): () => void {
  let disposed = false;
  let stop: Unlisten | null = null;
  subscribe().then(
    (unlisten) => {
      if (disposed) {
        unlisten();
        return;
      }
      stop = unlisten;
      callbacks.onReady?.();
    },
    (reason: unknown) => {
      if (!disposed) callbacks.onFailure(reason);
    },
  );
  return () => {
    disposed = true;
    stop?.();
    stop = null;
  };
}
