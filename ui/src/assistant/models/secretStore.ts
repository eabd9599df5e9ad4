// Provider keys live in the desktop keyring (or the 0600 fallback file the
// shell keeps when no keyring runs); the AI configuration holds only a
// reference "keyring:<name>". Keys are read once into this page's memory so
// that resolving the configuration stays synchronous.

import { deleteSecret, readSecret, storeSecret } from "../../invoke";

export const KEY_REFERENCE_PREFIX = "keyring:";

export interface SecretBackend {
  read(name: string): Promise<string | null>;
  store(name: string, secret: string): Promise<void>;
  remove(name: string): Promise<void>;
}

export const shellSecretBackend: SecretBackend = {
  read: (name) => readSecret(name),
  store: async (name, secret) => {
    await storeSecret(name, secret);
  },
  remove: async (name) => {
    await deleteSecret(name);
  },
};

let backend: SecretBackend = shellSecretBackend;
const cache = new Map<string, string>();

export function setSecretBackend(next: SecretBackend): void {
  backend = next;
  cache.clear();
}

export function isKeyReference(value: unknown): value is string {
  return typeof value === "string" && value.startsWith(KEY_REFERENCE_PREFIX);
}

/** The key a configuration field names; a field that is not a reference holds no key. */
export function resolveKeyReference(value: unknown): string {
  if (!isKeyReference(value)) return "";
  return cache.get(value.slice(KEY_REFERENCE_PREFIX.length)) ?? "";
}

/** Loads the keys the references name into memory; a missing or unreadable one stays empty. */
export async function loadSecrets(references: readonly unknown[]): Promise<void> {
  for (const reference of references) {
    if (!isKeyReference(reference)) continue;
    const name = reference.slice(KEY_REFERENCE_PREFIX.length);
    try {
      const secret = await backend.read(name);
      if (secret) cache.set(name, secret);
      else cache.delete(name);
    } catch (failure) {
      console.warn(`[SecretStore] Could not read the key ${name}:`, failure instanceof Error ? failure.name : "error");
    }
  }
}

/** Stores a key (empty removes it) and answers the reference to keep in the configuration, or "". */
export async function saveSecret(name: string, secret: string): Promise<string> {
  const trimmed = secret.trim();
  if (trimmed === "") {
    await backend.remove(name);
    cache.delete(name);
    return "";
  }
  await backend.store(name, trimmed);
  cache.set(name, trimmed);
  return KEY_REFERENCE_PREFIX + name;
}
