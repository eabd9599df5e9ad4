// Which files the component preview shows, the folder its server runs in,
// and the file's address below that folder.

import { isSameOrInside, normalisePath, parentOf, pathKey, relativeBelow, samePath } from "../../base/paths";

/** Script files with markup, except variant files, tests and stories. */
export function isPreviewableFile(path: string): boolean {
  const name = path.replace(/\\/g, "/").split("/").pop() ?? "";
  if (!/\.(jsx|tsx)$/i.test(name)) return false;
  if (/\.preview\.(jsx|tsx)$/i.test(name)) return false;
  return !/\.(test|spec|stories)\.(jsx|tsx)$/i.test(name);
}

const VITE_CONFIGS = ["vite.config.ts", "vite.config.mts", "vite.config.js", "vite.config.mjs"];

/**
 * The folder the preview server runs in: walking up from the file's folder to
 * the project, the first package folder with its own Vite (installed or
 * configured), else the first package folder, else the project.
 */
export async function previewRoot(
  projectPath: string,
  filePath: string,
  exists: (path: string) => Promise<boolean>,
): Promise<string> {
  const project = normalisePath(projectPath);
  const file = normalisePath(filePath);
  if (!isSameOrInside(file, project) || samePath(file, project)) return project;
  const folders: string[] = [];
  for (let folder = parentOf(file); isSameOrInside(folder, project); folder = parentOf(folder)) {
    folders.push(folder);
    if (samePath(folder, project) || pathKey(parentOf(folder)) === pathKey(folder)) break;
  }
  const has = (path: string) => exists(path).catch(() => false);
  let firstPackage: string | null = null;
  for (const folder of folders) {
    if (!(await has(`${folder}/package.json`))) continue;
    firstPackage ??= folder;
    if (await has(`${folder}/node_modules/vite/package.json`)) return folder;
    for (const config of VITE_CONFIGS) if (await has(`${folder}/${config}`)) return folder;
  }
  return firstPackage ?? project;
}

/** "/" and the file's path below the root, or null when it lies outside. */
export function previewPath(root: string, filePath: string): string | null {
  const below = relativeBelow(normalisePath(root), normalisePath(filePath));
  return below ? `/${below}` : null;
}

export interface PreviewAddress {
  url: string;
  file: string;
  exportName?: string;
  variant?: string;
  theme: "light" | "dark";
  reload: number;
}

export function previewPageAddress({ url, file, exportName, variant, theme, reload }: PreviewAddress): string {
  const query = new URLSearchParams({ file });
  if (exportName) query.set("export", exportName);
  if (variant) query.set("variant", variant);
  query.set("theme", theme);
  query.set("r", String(reload));
  return `${url}/__tovrane_preview/?${query.toString()}`;
}

/** The first 6 non-empty trimmed lines, cut to 900 characters. */
export function summariseOutput(text: string): string {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "")
    .slice(0, 6)
    .join("\n")
    .slice(0, 900);
}
