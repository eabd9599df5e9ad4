// The Problems tab's model: the problem list grouped by file, filtered, and
// the prompts that ask the agent to fix one file or all of them.

import type { ProblemEntry } from "./problemsStore";

export interface ProblemGroup {
  file: string;
  problems: ProblemEntry[];
  errors: number;
  warnings: number;
}

/** Diagnostics whose message or file contains the filter (any case), grouped by file in path order. */
export function groupProblems(diagnostics: Record<string, ProblemEntry[]>, filter: string): ProblemGroup[] {
  const needle = filter.trim().toLowerCase();
  const groups: ProblemGroup[] = [];
  for (const file of Object.keys(diagnostics).sort()) {
    const problems = (diagnostics[file] ?? []).filter(
      (problem) =>
        needle === "" || problem.message.toLowerCase().includes(needle) || file.toLowerCase().includes(needle),
    );
    if (problems.length === 0) continue;
    groups.push({
      file,
      problems,
      errors: problems.filter((problem) => problem.severity === "error").length,
      warnings: problems.filter((problem) => problem.severity === "warning").length,
    });
  }
  return groups;
}

export function problemLine(problem: ProblemEntry): string {
  const code = problem.code === undefined || problem.code === "" ? "" : ` (${problem.code})`;
  return `  [${problem.severity.toUpperCase()}] Ln ${problem.line}, Col ${problem.column}: ${problem.message}${code}`;
}

export function fixFilePrompt(group: ProblemGroup): string {
  return [`Read ${group.file} and fix every error listed below.`, "", ...group.problems.map(problemLine)].join("\n");
}

export function fixAllPrompt(groups: ProblemGroup[]): string {
  return [
    "Fix every problem listed below, reading each file first.",
    ...groups.flatMap((group) => ["", group.file, ...group.problems.map(problemLine)]),
  ].join("\n");
}
