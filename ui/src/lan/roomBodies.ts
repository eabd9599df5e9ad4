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
}

export interface Attachment {
  name: string;
  kind: "image" | "document";
  size: number;
}

export interface ReadMessage {
  text: string;
  replyTo: ReplyReference | null;
  attachments: Attachment[];
}

export function buildHumanBody(text: string, replyTo?: ReplyReference | null): string {
  if (!replyTo) return text;
  return JSON.stringify({ format: ENVELOPE_FORMAT, text, replyTo });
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

/** The names, kinds and sizes of the first six attachments that are images or documents. */
function readAttachments(value: unknown): Attachment[] {
  if (!Array.isArray(value)) return [];
  const found: Attachment[] = [];
  for (const entry of value.slice(0, ATTACHMENT_LIMIT)) {
    if (entry === null || typeof entry !== "object") continue;
    const fields = entry as Record<string, unknown>;
    if (fields.kind !== "image" && fields.kind !== "document") continue;
    const name = isText(fields.name) && fields.name.trim() !== "" ? fields.name.slice(0, 180) : "attachment";
    const size =
      typeof fields.size === "number" && Number.isInteger(fields.size) && fields.size >= 0
        ? fields.size
        : isText(fields.content)
          ? fields.content.length
          : 0;
    found.push({ name, kind: fields.kind, size });
  }
  return found;
}

function readReply(value: unknown): ReplyReference | null {
  if (value === null || typeof value !== "object") return null;
  const fields = value as Record<string, unknown>;
  if (!isText(fields.messageId) || !isText(fields.senderLabel) || !isText(fields.excerpt)) return null;
  return { messageId: fields.messageId, senderLabel: fields.senderLabel, excerpt: fields.excerpt.slice(0, 280) };
}

export function readMessage(message: Pick<LanCollabMessage, "kind" | "body">): ReadMessage {
  const plain = { text: message.body, replyTo: null, attachments: [] };
  if (message.kind === "HUMAN") {
    const envelope = parseObject(message.body);
    if (!envelope || envelope.format !== ENVELOPE_FORMAT || !isText(envelope.text)) return plain;
    return {
      text: envelope.text,
      replyTo: readReply(envelope.replyTo),
      attachments: readAttachments(envelope.attachments),
    };
  }
  if (message.kind === "AGENT_TASK") {
    const task = parseObject(message.body);
    if (task && isText(task.message) && isText(task.targetRole))
      return { text: task.message, replyTo: readReply(task.replyTo), attachments: readAttachments(task.attachments) };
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
