// Moving and copying explorer items: copy names, the per-item plan, clash
// choices and the one routine every way of transferring ends in.

import type { ActivityLog, Step } from "./holding";
import { holdingPath } from "./holding";
import { isInside, isSameOrInside, joinPath, nameOf, parentOf, relativePath, samePath } from "../base/paths";
import { projectDisplayName, type TreeNode } from "./paths";
import { errorText } from "../base/errorText";

export type TransferMode = "move" | "copy";
export type ClashChoice = "keep-both" | "replace" | "skip";

/** The n-th copy name of an item (n = 1 gives "name copy"). */
export function copyName(name: string, isDir: boolean, n: number): string {
  const suffix = n >= 2 ? ` copy ${n}` : " copy";
  const dot = name.lastIndexOf(".");
  if (!isDir && dot > 0) return name.slice(0, dot) + suffix + name.slice(dot);
  return name + suffix;
}

export function itemsSummary(items: readonly TreeNode[]): string {
  if (items.length === 1) return items[0]!.name;
  if (items.every((item) => !item.is_dir)) return `${items.length} files`;
  if (items.every((item) => item.is_dir)) return `${items.length} folders`;
  return `${items.length} items`;
}

export function folderDisplay(folder: string, project: string): string {
  return samePath(folder, project) ? projectDisplayName(project) : relativePath(folder, project);
}

/** Items without those that lie inside another item of the list. */
export function outermost<T extends { path: string }>(items: readonly T[]): T[] {
  return items.filter((item) => !items.some((other) => other !== item && isInside(item.path, other.path)));
}

/** Why a destination refuses the items, or null when it is allowed. */
export function blockedReason(items: readonly TreeNode[], destination: string, mode: TransferMode): string | null {
  if (items.some((item) => item.is_dir && isSameOrInside(destination, item.path))) return "Inside itself";
  if (mode === "move" && items.length > 0 && items.every((item) => samePath(parentOf(item.path), destination)))
    return "Already here";
  return null;
}

export interface ClashQuestion {
  /** The transfer asking: the box that carries a choice to the rest starts unticked for each. */
  transfer: string;
  name: string;
  isDir: boolean;
  folder: string;
  keepBothName: string;
  othersLeft: number;
}

export interface TransferDeps {
  project: string;
  log: ActivityLog;
  operationId(): string;
  holdingFolder(): Promise<string>;
  exists(path: string): Promise<boolean>;
  moveItem(source: string, target: string): Promise<unknown>;
  copyItem(source: string, target: string): Promise<unknown>;
  /** Asks the user; `applyToRest` carries the choice to the remaining clashes. */
  askClash(question: ClashQuestion): Promise<{ choice: ClashChoice; applyToRest: boolean }>;
  onItemRename(oldPath: string, newPath: string, isDir: boolean): void;
  isShownDir(path: string): boolean | undefined;
}

export interface TransferOutcome {
  ran: boolean;
  targets: string[];
  steps: Step[];
  skipped: number;
  problems: string[];
  summary: string;
  tone: "success" | "error" | "info";
  detail: string;
  recorded: boolean;
}

async function firstFreeCopy(folder: string, item: TreeNode, exists: (path: string) => Promise<boolean>) {
  for (let n = 1; n < 500; n += 1) {
    const candidate = joinPath(folder, copyName(item.name, item.is_dir, n));
    if (!(await exists(candidate))) return candidate;
  }
  return null;
}

/** Transfers items into a folder; does nothing when another transfer, undo or redo runs. */
export async function transfer(
  given: readonly TreeNode[],
  destination: string,
  mode: TransferMode,
  deps: TransferDeps,
): Promise<TransferOutcome | null> {
  if (!deps.log.claim()) return null;
  try {
    const items = outermost(given);
    const id = deps.operationId();
    const problems: string[] = [];
    const steps: Step[] = [];
    const targets: string[] = [];
    let skipped = 0;
    const plan: { item: TreeNode; target: string; sameFolder: boolean; clashes: boolean }[] = [];
    for (const item of items) {
      if (item.is_dir && isSameOrInside(destination, item.path)) {
        problems.push(`${item.name} can’t go inside itself`);
        continue;
      }
      const sameFolder = samePath(parentOf(item.path), destination);
      if (sameFolder && mode === "move") {
        skipped += 1;
        continue;
      }
      const target = joinPath(destination, item.name);
      const clashes = sameFolder || (await deps.exists(target).catch(() => false));
      plan.push({ item, target, sameFolder, clashes });
    }
    let othersLeft = plan.filter((entry) => entry.clashes && !entry.sameFolder).length;
    let remembered: ClashChoice | null = null;
    for (const entry of plan) {
      const { item } = entry;
      let target = entry.target;
      try {
        if (entry.sameFolder) {
          const free = await firstFreeCopy(destination, item, deps.exists);
          if (!free) throw new Error(`Could not find a free name for ${item.name}`);
          target = free;
        } else if (entry.clashes) {
          othersLeft -= 1;
          let choice: ClashChoice | null = remembered;
          if (choice === null) {
            const keepBoth = (await firstFreeCopy(destination, item, deps.exists)) ?? target;
            const answer = await deps.askClash({
              transfer: id,
              name: item.name,
              isDir: item.is_dir,
              folder: folderDisplay(destination, deps.project),
              keepBothName: nameOf(keepBoth),
              othersLeft,
            });
            choice = answer.choice;
            if (answer.applyToRest) remembered = choice;
          }
          if (choice === "skip") {
            skipped += 1;
            continue;
          }
          if (choice === "keep-both") {
            const free = await firstFreeCopy(destination, item, deps.exists);
            if (!free) throw new Error(`Could not find a free name for ${item.name}`);
            target = free;
          } else {
            if (isInside(item.path, target)) throw new Error(`${item.name} can’t replace the folder it is in`);
            const parked = holdingPath(await deps.holdingFolder(), id, steps.length, target);
            const isDir = deps.isShownDir(target) ?? item.is_dir;
            await deps.log.holdingMove(target, parked, isDir);
            steps.push({ from: target, to: parked, isDir });
          }
        }
        if (mode === "move") {
          await deps.moveItem(item.path, target);
          steps.push({ from: item.path, to: target, isDir: item.is_dir });
          // The move is done and recorded: what the editor makes of it cannot turn it into a failure.
          try {
            deps.onItemRename(item.path, target, item.is_dir);
          } catch (failure) {
            console.error("[FileExplorer] the editor did not follow a move:", failure);
          }
        } else {
          await deps.copyItem(item.path, target);
          steps.push({
            from: holdingPath(await deps.holdingFolder(), id, steps.length, target),
            to: target,
            isDir: item.is_dir,
          });
        }
        targets.push(target);
      } catch (error) {
        const text = errorText(error);
        problems.push(text.startsWith(item.name) ? text : `${item.name}: ${text}`);
      }
    }
    const summaryItems = itemsSummary(items);
    const verb = mode === "move" ? "Moved" : "Copied";
    const summary = `${verb} ${summaryItems} to ${folderDisplay(destination, deps.project)}`;
    if (steps.length > 0) deps.log.record(id, mode, summary, steps);
    const detailParts = [...(skipped > 0 ? [`${skipped} skipped`] : []), ...problems];
    if (targets.length > 0) {
      return {
        ran: true,
        targets,
        steps,
        skipped,
        problems,
        summary,
        tone: problems.length > 0 ? "error" : "success",
        detail: detailParts.join(" · "),
        recorded: steps.length > 0,
      };
    }
    if (problems.length > 0) {
      return {
        ran: true,
        targets,
        steps,
        skipped,
        problems,
        summary: `Couldn’t ${mode} ${summaryItems}`,
        tone: "error",
        detail: problems.join(" · "),
        recorded: steps.length > 0,
      };
    }
    const only =
      mode === "move" ? `${summaryItems} ${items.length === 1 ? "is" : "are"} already there` : "Nothing was copied";
    return { ran: true, targets, steps, skipped, problems, summary: only, tone: "info", detail: "", recorded: false };
  } finally {
    deps.log.release();
  }
}
