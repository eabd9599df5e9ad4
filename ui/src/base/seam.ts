// A seam: the slot by which a lower layer reaches something of a higher one
// that it may not import. The page lends the door once at start
// (app/wiring.ts); until then, and after it is taken back, the lower layer
// works without it.

import { createEmitter } from "./store";

export interface Seam<T> {
  /** The door lent now, or null. */
  get(): T | null;
  /** Lends a door (null takes it back); the answer takes this one back, if it is still the one lent. */
  provide(next: T | null): () => void;
  /** Hears each change of door. */
  subscribe(listener: () => void): () => void;
}

export function createSeam<T>(): Seam<T> {
  let door: T | null = null;
  const changes = createEmitter();
  const provide = (next: T | null) => {
    if (next !== door) {
      door = next;
      changes.emit();
    }
    return () => {
      if (next !== null && door === next) provide(null);
    };
  };
  return { get: () => door, provide, subscribe: changes.subscribe };
}
