// Types of shellRunner.mjs (test support; Node's own types are not part of the page's build).

export function availableShells(): string[];
export function makeFolder(children?: string[]): { folder: string; remove: () => void };
export function runLine(
  shell: string,
  line: string,
  cwd?: string,
): { stdout: string; stderr: string; status: number | null };
export function hasScript(): boolean;
export function runTyped(shell: string, line: string, cwd?: string): { stdout: string; status: number | null };
