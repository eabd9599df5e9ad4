// Room message bodies: the roles, the HUMAN envelope, and reading what any
// kind of message says. Every device builds and reads them the same way.

import type { LanCollabMessage } from "../invoke/generated/contract";

export const ROLES = ["FRONTEND", "BACKEND", "FULLSTACK", "DESIGNER", "REVIEWER"] as const;
export type Role = (typeof ROLES)[number];
export const DEFAULT_ROLE: Role = "FULLSTACK";
export const ENVELOPE_FORMAT = "tovrane-room-message-v1";
const ATTACHMENT_LIMIT = 6;

export const roleLabel = (role: string) =>
  role
    .toLowerCase()
    .replace(/_/g, " ")
    .replace(/\b\w/g, (letter) => letter.toUpperCase());

export const agentName = (role: string) => `${role.toLowerCase().replace(/_/g, "-")}-agent`;

/** A role read from outside (an @-tag, a stored identity), or the default. */
export function matchRole(value: string): Role {
  const key = value
    .toLowerCase()
    .replace(/^@/, "")
    .replace(/-?agent$/, "")
    .replace(/[^a-z0-9]/g, "");
  return ROLES.find((role) => role.toLowerCase().replace(/_/g, "") === key) ?? DEFAULT_ROLE;
}

export interface ReplyReference {
  messageId: string;
  senderLabel: string;
  excerpt: string;
  /** Set when the message replied to is a task (or an agent's answer): where a task in reply goes. */
  targetAgent?: string;
  targetRole?: string;
}

/** How much of the replied message a reply quotes. */
export const EXCERPT_LIMIT = 280;

export const ROLE_DESCRIPTIONS: Record<Role, string> = {
  FRONTEND: "Builds the app interface and client-side experience.",
  BACKEND: "Builds APIs, services, and data workflows.",
  FULLSTACK: "Works across the interface, services, and data.",
  DESIGNER: "Shapes product flows, visuals, and interaction details.",
  REVIEWER: "Checks changes for correctness and integration risks.",
};

/** A file carried in a room message: an image as a data URL, a document as its text. */
export interface Attachment {
  id: string;
  name: string;
  kind: "image" | "document";
  mimeType: string;
  size: number;
  dataUrl?: string;
  content?: string;
  remoteId?: string;
}

export interface ReadMessage {
  text: string;
  replyTo: ReplyReference | null;
  attachments: Attachment[];
}

export function buildHumanBody(
  text: string,
  replyTo?: ReplyReference | null,
  attachments: readonly Attachment[] = [],
): string {
  if (!replyTo && attachments.length === 0) return text;
  return JSON.stringify({
    format: ENVELOPE_FORMAT,
    text,
    ...(replyTo ? { replyTo } : {}),
    ...(attachments.length > 0 ? { attachments } : {}),
  });
}

const ID_RULE = /^[A-Za-z0-9_-]{1,120}$/;

function randomBase36(count: number): string {
  const values = new Uint32Array(count);
  crypto.getRandomValues(values);
  return Array.from(values, (value) => (value % 36).toString(36)).join("");
}

export const newAttachmentId = (nowMs = Date.now()) => `room-att-${nowMs.toString(36)}-${randomBase36(8)}`;

/**
 * A file name another device sent, safe for a prompt line or a file name:
 * no control or direction characters, no path separators, single spaces.
 */
export function cleanAttachmentName(value: unknown): string {
  const plain = (typeof value === "string" ? value : "")
    // eslint-disable-next-line no-control-regex
    .replace(/[\u0000-\u001f\u007f-\u009f\u200e\u200f\u202a-\u202e\u2066-\u2069]/g, " ")
    .replace(/[\\/]/g, "_")
    .replace(/\s+/g, " ")
    .trim()
    .replace(/^\.+$/, "");
  return [...plain].slice(0, 180).join("") || "attachment";
}

function cleanMimeType(value: unknown, kind: Attachment["kind"]): string {
  const text = typeof value === "string" ? value.trim().toLowerCase().slice(0, 120) : "";
  const valid = /^[a-z0-9][a-z0-9.+-]*\/[a-z0-9][a-z0-9.+-]*$/.test(text);
  if (kind === "image") return valid && text.startsWith("image/") ? text : "image/webp";
  return valid ? text : "text/plain";
}

const isText = (value: unknown): value is string => typeof value === "string";

function parseObject(body: string): Record<string, unknown> | null {
  try {
    const parsed: unknown = JSON.parse(body);
    return parsed !== null && typeof parsed === "object" && !Array.isArray(parsed)
      ? (parsed as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/**
 * The attachments of a received body, cleaned: the first six entries, only
 * images and documents, defaults and limits applied, a bad id renewed; an
 * image without a data URL or a document without text is kept only when a
 * remote copy is named.
 */
export function readAttachments(value: unknown): Attachment[] {
  if (!Array.isArray(value)) return [];
  const found: Attachment[] = [];
  for (const entry of value.slice(0, ATTACHMENT_LIMIT)) {
    if (entry === null || typeof entry !== "object" || Array.isArray(entry)) continue;
    const fields = entry as Record<string, unknown>;
    if (fields.kind !== "image" && fields.kind !== "document") continue;
    const kind = fields.kind;
    const remoteId = isText(fields.remoteId) && ID_RULE.test(fields.remoteId) ? fields.remoteId : undefined;
    const dataUrl =
      kind === "image" && isText(fields.dataUrl) && fields.dataUrl.startsWith("data:image/")
        ? fields.dataUrl
        : undefined;
    const content = kind === "document" && isText(fields.content) ? fields.content : undefined;
    if (kind === "image" ? dataUrl === undefined && !remoteId : (content === undefined || content === "") && !remoteId)
      continue;
    const declared =
      typeof fields.size === "number" && Number.isInteger(fields.size) && fields.size >= 0 ? fields.size : null;
    found.push({
      id: isText(fields.id) && ID_RULE.test(fields.id) ? fields.id : newAttachmentId(),
      name: cleanAttachmentName(fields.name),
      kind,
      mimeType: cleanMimeType(fields.mimeType, kind),
      size: declared ?? (content !== undefined ? content.length : 0),
      ...(dataUrl !== undefined ? { dataUrl } : {}),
      ...(content !== undefined ? { content } : {}),
      ...(remoteId ? { remoteId } : {}),
    });
  }
  return found;
}

export function readReplyReference(value: unknown): ReplyReference | null {
  if (value === null || typeof value !== "object") return null;
  const fields = value as Record<string, unknown>;
  if (!isText(fields.messageId) || !isText(fields.senderLabel) || !isText(fields.excerpt)) return null;
  return {
    messageId: fields.messageId,
    senderLabel: fields.senderLabel,
    excerpt: fields.excerpt.slice(0, EXCERPT_LIMIT),
    ...(isText(fields.targetAgent) ? { targetAgent: fields.targetAgent } : {}),
    ...(isText(fields.targetRole) ? { targetRole: fields.targetRole } : {}),
  };
}

export function readMessage(message: Pick<LanCollabMessage, "kind" | "body">): ReadMessage {
  const plain = { text: message.body, replyTo: null, attachments: [] };
  if (message.kind === "HUMAN") {
    const envelope = parseObject(message.body);
    if (!envelope || envelope.format !== ENVELOPE_FORMAT || !isText(envelope.text)) return plain;
    return {
      text: envelope.text,
      replyTo: readReplyReference(envelope.replyTo),
      attachments: readAttachments(envelope.attachments),
    };
  }
  if (message.kind === "AGENT_TASK") {
    const task = parseObject(message.body);
    if (task && isText(task.message) && isText(task.targetRole))
      return {
        text: task.message,
        replyTo: readReplyReference(task.replyTo),
        attachments: readAttachments(task.attachments),
      };
  }
  if (message.kind === "AGENT") {
    const reply = parseObject(message.body);
    if (reply && isText(reply.taskId) && isText(reply.agentName) && isText(reply.markdown))
      return { ...plain, text: reply.markdown };
  }
  if (message.kind === "CONTRACT") {
    const contract = parseObject(message.body);
    if (contract && isText(contract.title)) return { ...plain, text: contract.title };
  }
  return plain;
}

/** Control records steer the room; they are never shown as messages. */
export const isShown = (message: Pick<LanCollabMessage, "kind">) => message.kind !== "AGENT_CONTROL";
