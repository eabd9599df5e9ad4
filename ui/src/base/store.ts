// Change notification for the page's small stores. `subscribe` and
// `getSnapshot` are the pair `useSyncExternalStore` reads; listeners are
// called in the order they subscribed, each once per change, from a copy of
// the list so that one that unsubscribes or subscribes during a call does not
// disturb the others.

export interface Emitter<T = void> {
  /** Adds a listener; the returned function removes it. */
  subscribe(listener: (value: T) => void): () => void;
  emit(value: T): void;
  /** Removes every listener. */
  clear(): void;
  /** Listeners currently subscribed. */
  readonly size: number;
}

export function createEmitter<T = void>(): Emitter<T> {
  const listeners = new Set<(value: T) => void>();
  return {
    subscribe(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    emit(value) {
      for (const listener of [...listeners]) listener(value);
    },
    clear() {
      listeners.clear();
    },
    get size() {
      return listeners.size;
    },
  };
}

export interface Store<T> {
  subscribe(listener: () => void): () => void;
  getSnapshot(): T;
  /** Replaces the value and notifies, unless it is the same value (`Object.is`). */
  set(next: T): void;
  update(change: (current: T) => T): void;
}

export function createStore<T>(initial: T): Store<T> {
  let value = initial;
  const changes = createEmitter();
  const set = (next: T) => {
    if (Object.is(next, value)) return;
    value = next;
    changes.emit();
  };
  return {
    subscribe: changes.subscribe,
    getSnapshot: () => value,
    set,
    update: (change) => set(change(value)),
  };
}
