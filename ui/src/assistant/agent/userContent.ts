// The model content of a user message with its attachments: the text, a
// structured block describing every part, and the images (and PDFs where the
// provider reads them) as content parts of their own.

import type { ResolvedAIConfig } from "../models/catalog";
import { supportsNativePdfInput } from "../models/messages";
import type { AttachmentPart } from "../sessions/attachments";
import type { ContentPart, MessageContent } from "../models/types";

export interface CodeSelectionPart {
  type: "code";
  file: string;
  language?: string;
  code: string;
  startLine?: number;
  endLine?: number;
  startColumn?: number;
  endColumn?: number;
}

export interface FileReferencePart {
  type: "file-reference";
  path: string;
}

export type BundlePart = AttachmentPart | CodeSelectionPart | FileReferencePart;

export interface AgentBundle {
  parts?: BundlePart[];
  metadata?: { displayMessage?: string; sessionId?: string; usageContext?: string };
}

function describe(part: BundlePart): Record<string, unknown> {
  switch (part.type) {
    case "code": {
      const { code, ...rest } = part;
      return { ...rest, characters: code.length };
    }
    case "file-reference":
      return { ...part };
    case "image":
      return {
        type: "image",
        attachmentId: part.attachmentId,
        name: part.name,
        mimeType: part.mimeType,
        size: part.size,
        attachedAs: "image input",
      };
    case "document":
      return {
        type: "document",
        attachmentId: part.attachmentId,
        name: part.name,
        mimeType: part.mimeType,
        size: part.size,
        characters: part.content.length,
      };
  }
}

function section(part: BundlePart, index: number): string {
  const head = `### Context Part ${index + 1}:`;
  switch (part.type) {
    case "code": {
      const range =
        part.startLine !== undefined && part.endLine !== undefined
          ? `lines ${part.startLine}-${part.endLine}, columns ${part.startColumn ?? 1}-${part.endColumn ?? 1}`
          : "unknown";
      return `${head} code selection\nFile: ${part.file}\nLanguage: ${part.language ?? "text"}\nRange: ${range}\n\`\`\`${part.language ?? ""}\n${part.code}\n\`\`\``;
    }
    case "file-reference":
      return `${head} file reference\nPath: ${part.path}`;
    case "image":
      return `${head} image\nName: ${part.name}\nMIME: ${part.mimeType}\nSize: ${part.size} bytes\nReference: attachment:${part.attachmentId}`;
    case "document":
      return `${head} attached document\nName: ${part.name}\nMIME: ${part.mimeType}\nSize: ${part.size} bytes\nReference: attachment:${part.attachmentId}\nRead it with read_file using the reference attachment:${part.attachmentId}.`;
  }
}

export function buildUserContent(
  text: string,
  bundle: AgentBundle | undefined,
  config: Pick<ResolvedAIConfig, "provider" | "baseUrl" | "supportsImages">,
): MessageContent {
  const parts = bundle?.parts ?? [];
  if (parts.length === 0) return text;
  const block = [
    "[STRUCTURED AGENT CONTEXT]",
    JSON.stringify(parts.map(describe), null, 2),
    ...parts.map(section),
    "[END STRUCTURED AGENT CONTEXT]",
  ].join("\n\n");
  const body = `${text}\n\n${block}`;
  const media: ContentPart[] = [];
  const readsPdf = supportsNativePdfInput(String(config.provider), config.baseUrl, config.supportsImages);
  for (const part of parts) {
    if (part.type === "image" && config.supportsImages && part.dataUrl)
      media.push({ type: "image_url", image_url: { url: part.dataUrl } });
    if (part.type === "document" && readsPdf && part.dataUrl && part.mimeType === "application/pdf")
      media.push({ type: "file", file: { filename: part.name, mimeType: part.mimeType, dataUrl: part.dataUrl } });
  }
  return media.length === 0 ? body : [{ type: "text", text: body }, ...media];
}
