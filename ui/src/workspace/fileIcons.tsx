// The explorer's file icons: a few kinds told apart by name, each drawn once
// and shared by every row of that kind.

import {
  File,
  FileArchive,
  FileAudio,
  FileCode,
  FileCog,
  FileImage,
  FileJson,
  FileLock,
  FileSpreadsheet,
  FileTerminal,
  FileText,
  FileVideo,
} from "lucide-react";
import type { ReactElement } from "react";

export type FileKind =
  "code" | "json" | "text" | "image" | "config" | "archive" | "lock" | "shell" | "table" | "audio" | "video" | "other";

const BY_EXTENSION: Record<string, FileKind> = {};
const add = (kind: FileKind, extensions: string) => {
  for (const extension of extensions.split(" ")) BY_EXTENSION[extension] = kind;
};
add(
  "code",
  "ts tsx js jsx mjs cjs mts cts py pyi rs go c h cc cpp cxx hpp hh java kt kts rb php cs swift scala lua dart vue svelte css scss sass less html htm xml sql zig hs ml ex exs erl clj r jl",
);
add("json", "json jsonc json5 jsonl webmanifest");
add("text", "md markdown mdx txt rst adoc log");
add("image", "png jpg jpeg gif svg webp ico bmp avif tiff");
add(
  "config",
  "yml yaml toml ini cfg conf env properties editorconfig gitignore gitattributes npmrc nvmrc dockerignore",
);
add("archive", "zip tar gz tgz bz2 xz 7z rar zst");
add("lock", "lock lockb");
add("shell", "sh bash zsh fish ps1 bat cmd");
add("table", "csv tsv xls xlsx ods");
add("audio", "mp3 wav ogg flac m4a");
add("video", "mp4 webm mov mkv avi");

const BY_NAME: Record<string, FileKind> = {
  dockerfile: "config",
  makefile: "config",
  "cmakelists.txt": "config",
  "package-lock.json": "lock",
  license: "text",
  readme: "text",
};

/** The kind of a file by its name: known names first, then the last extension. */
export function fileKind(name: string): FileKind {
  const lower = name.toLowerCase();
  const named = BY_NAME[lower];
  if (named) return named;
  const dot = lower.lastIndexOf(".");
  // ".env" and its like: the whole name after the dot is the kind's key.
  const extension = dot >= 0 ? lower.slice(dot + 1) : "";
  return (extension && BY_EXTENSION[extension]) || "other";
}

const ICONS: Record<FileKind, ReactElement> = {
  code: <FileCode size={14} aria-hidden className="file-icon kind-code" />,
  json: <FileJson size={14} aria-hidden className="file-icon kind-json" />,
  text: <FileText size={14} aria-hidden className="file-icon kind-text" />,
  image: <FileImage size={14} aria-hidden className="file-icon kind-image" />,
  config: <FileCog size={14} aria-hidden className="file-icon kind-config" />,
  archive: <FileArchive size={14} aria-hidden className="file-icon kind-archive" />,
  lock: <FileLock size={14} aria-hidden className="file-icon kind-lock" />,
  shell: <FileTerminal size={14} aria-hidden className="file-icon kind-shell" />,
  table: <FileSpreadsheet size={14} aria-hidden className="file-icon kind-table" />,
  audio: <FileAudio size={14} aria-hidden className="file-icon kind-audio" />,
  video: <FileVideo size={14} aria-hidden className="file-icon kind-video" />,
  other: <File size={14} aria-hidden className="file-icon kind-other" />,
};

export const fileIcon = (name: string): ReactElement => ICONS[fileKind(name)];
