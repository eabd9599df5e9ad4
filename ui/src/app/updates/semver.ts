// Semantic Versioning 2.0.0 precedence, build metadata ignored. A text that
// does not parse is never newer.

interface Version {
  core: [number, number, number];
  pre: string[];
}

const VERSION =
  /^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)(?:-((?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*)(?:\.(?:0|[1-9]\d*|\d*[A-Za-z-][0-9A-Za-z-]*))*))?(?:\+[0-9A-Za-z-]+(?:\.[0-9A-Za-z-]+)*)?$/;

export function parseVersion(text: string): Version | null {
  const match = VERSION.exec(text.trim());
  if (!match) return null;
  return { core: [Number(match[1]), Number(match[2]), Number(match[3])], pre: match[4] ? match[4].split(".") : [] };
}

function compareIdentifiers(left: string, right: string): number {
  const leftNumber = /^\d+$/.test(left);
  const rightNumber = /^\d+$/.test(right);
  if (leftNumber && rightNumber) return Math.sign(Number(left) - Number(right));
  if (leftNumber !== rightNumber) return leftNumber ? -1 : 1;
  return left < right ? -1 : left > right ? 1 : 0;
}

export function compareVersions(left: Version, right: Version): number {
  for (let index = 0; index < 3; index += 1) {
    const difference = Math.sign(left.core[index]! - right.core[index]!);
    if (difference !== 0) return difference;
  }
  if (left.pre.length === 0 || right.pre.length === 0) return Math.sign(right.pre.length - left.pre.length);
  for (let index = 0; index < Math.min(left.pre.length, right.pre.length); index += 1) {
    const difference = compareIdentifiers(left.pre[index]!, right.pre[index]!);
    if (difference !== 0) return difference;
  }
  return Math.sign(left.pre.length - right.pre.length);
}

/** True only when `candidate` parses and is strictly greater than `current` (which must parse too). */
export function isNewerVersion(candidate: string | null | undefined, current: string | null | undefined): boolean {
  const next = candidate ? parseVersion(candidate) : null;
  const now = current ? parseVersion(current) : null;
  return next !== null && now !== null && compareVersions(next, now) > 0;
}
