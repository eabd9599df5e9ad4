// The starters of the "New file" dialog, and the rule for the name it takes.

export interface FileTemplate {
  key: string;
  fileName: string;
  content: string;
}

export const FILE_TEMPLATES: readonly FileTemplate[] = [
  {
    key: "javascript",
    fileName: "script.js",
    content: `export default function greet(name) {\n  return \`Hello, \${name}!\`;\n}\n`,
  },
  {
    key: "typescript",
    fileName: "script.ts",
    content: `export interface User {\n  id: string;\n  name: string;\n}\n\nexport function getUser(id: string): User | undefined {\n  // TODO: load the user\n  return undefined;\n}\n`,
  },
  {
    key: "react-component",
    fileName: "Component.tsx",
    content: `interface Props {}\n\nexport default function Component(props: Props) {\n  return <div />;\n}\n`,
  },
  { key: "css", fileName: "styles.css", content: `.container {\n}\n\n.button {\n}\n` },
  {
    key: "html",
    fileName: "index.html",
    content: `<!doctype html>\n<html lang="en">\n  <head>\n    <meta charset="UTF-8" />\n    <meta name="viewport" content="width=device-width, initial-scale=1.0" />\n    <title>Document</title>\n  </head>\n  <body></body>\n</html>\n`,
  },
  {
    key: "markdown",
    fileName: "README.md",
    content: "# Title\n\n## Subtitle\n\n- First item\n- Second item\n\n```\ncode\n```\n",
  },
];

/** "react-component" shows as "React component". */
export function templateLabel(key: string): string {
  const spaced = key.replace(/-/g, " ");
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/**
 * Why a name cannot be a file name in the chosen folder, or null: one name,
 * never a path, so it cannot land outside that folder.
 */
export function fileNameProblem(name: string): string | null {
  const trimmed = name.trim();
  if (trimmed.length === 0) return "Enter a file name.";
  // eslint-disable-next-line no-control-regex
  if (/[\u0000-\u001f\u007f]/.test(trimmed)) return "The name holds a control character.";
  if (trimmed === "." || trimmed === ".." || /[\\/]/.test(trimmed) || /^[A-Za-z]:/.test(trimmed)) {
    return "Use a file name, not a path.";
  }
  return null;
}

/** The name the file is created with: trimmed, and ".txt" added when it has no ".". */
export function finalFileName(name: string): string {
  const trimmed = name.trim();
  return trimmed.includes(".") ? trimmed : `${trimmed}.txt`;
}
