// The one rule that decides whether a model server is local: the parsed host
// is a loopback or private address (tested numerically), "localhost" or a
// ".local" name. Plain-http servers elsewhere are remote, and keys are not
// sent to them unless the user allowed it in the AI settings.

function parseIPv4(host: string): number[] | null {
  const parts = host.split(".");
  if (parts.length !== 4) return null;
  const bytes = parts.map((part) => (/^\d{1,3}$/.test(part) ? Number(part) : NaN));
  return bytes.every((byte) => byte >= 0 && byte <= 255) ? bytes : null;
}

function isLocalIPv4(bytes: number[]): boolean {
  const [a = 0, b = 0] = bytes;
  return (
    a === 127 || a === 10 || (a === 172 && b >= 16 && b <= 31) || (a === 192 && b === 168) || (a === 169 && b === 254)
  );
}

function isLocalIPv6(host: string): boolean {
  const address = host.toLowerCase();
  if (address === "::1") return true;
  const mapped = /^::ffff:(\d+\.\d+\.\d+\.\d+)$/.exec(address);
  if (mapped) {
    const bytes = parseIPv4(mapped[1]!);
    return bytes !== null && isLocalIPv4(bytes);
  }
  const first = parseInt(address.split(":")[0] || "0", 16);
  if (Number.isNaN(first)) return false;
  return (first & 0xfe00) === 0xfc00 || (first & 0xffc0) === 0xfe80; // unique local, link local
}

const AUTHORITY = /^[A-Za-z][A-Za-z0-9+.-]*:\/\/([^/?#]*)/;

/**
 * The address as the page's URL parser reads it (its `href`), or null when it does not parse or
 * its authority holds a backslash, white space or "@": the shell's HTTP client, which sends what
 * the page cannot, reads those differently, so a rule passed by one host could send to another.
 */
export function normalisedAddress(address: string): string | null {
  const text = address.trim();
  const authority = AUTHORITY.exec(text)?.[1];
  if (authority === undefined || /[\\@\s]/.test(authority)) return null;
  try {
    return new URL(text).href;
  } catch {
    return null;
  }
}

/** The host of an address, lower-cased and without IPv6 brackets; null when it does not parse. */
export function hostOf(address: string): string | null {
  const normalised = normalisedAddress(address);
  if (normalised === null) return null;
  const host = new URL(normalised).hostname.toLowerCase();
  return host.startsWith("[") && host.endsWith("]") ? host.slice(1, -1) : host;
}

export function isLocalHost(host: string): boolean {
  if (host === "localhost" || host.endsWith(".localhost") || host.endsWith(".local")) return true;
  const ipv4 = parseIPv4(host);
  if (ipv4) return isLocalIPv4(ipv4);
  return host.includes(":") && isLocalIPv6(host);
}

/** True for an address on this machine or a private network; false when it does not parse. */
export function isLocalUrl(address: string): boolean {
  const host = hostOf(address);
  return host !== null && host !== "" && isLocalHost(host);
}

/** A parsed address that is not local. An address that does not parse is not remote. */
export function isRemoteEndpoint(address: string): boolean {
  const host = hostOf(address);
  return host !== null && host !== "" && !isLocalHost(host);
}

/** Whether a key may travel to this address: https, a local server, or the user's explicit setting. */
export function mayCarryKey(address: string, allowPlainHttpKey: boolean): boolean {
  const normalised = normalisedAddress(address);
  if (normalised === null) return false;
  return allowPlainHttpKey || isLocalUrl(normalised) || new URL(normalised).protocol === "https:";
}
