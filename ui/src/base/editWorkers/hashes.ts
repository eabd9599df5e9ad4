// Content fingerprints over UTF-16 code units. The agent hash is what the
// read tools hand out and replace_lines compares; the review hash keys the
// block-by-block review.

/** "<length>:<|h|>" with h = h × 31 + c as a wrapping signed 32-bit integer. */
export function agentHash(text: string): string {
  let hash = 0;
  for (let index = 0; index < text.length; index += 1) hash = (Math.imul(hash, 31) + text.charCodeAt(index)) | 0;
  return `${text.length}:${Math.abs(hash)}`;
}

/** "<length>:<t in base 36>" with t = (t × 33) XOR c modulo 2^32, from 5381. */
export function reviewHash(text: string): string {
  let hash = 5381;
  for (let index = 0; index < text.length; index += 1) hash = (Math.imul(hash, 33) ^ text.charCodeAt(index)) >>> 0;
  return `${text.length}:${hash.toString(36)}`;
}
