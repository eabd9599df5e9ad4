// Project memory scans: the deterministic profile made when a project opens
// and the AI scan whose draft the memory panel offers for saving.

import { createProjectMemory } from "../projectMemory";
import { normalisePath } from "../../../base/paths";
import type { MemoryEntry } from "../journal";
import { runProjectScan } from "./projectScan";

export {
  collectProjectFacts,
  isProfileEntry,
  PROFILE_SOURCE,
  runProjectScan,
  scanProject,
  shellScanDoors,
} from "./projectScan";
export type { ProjectFacts, ProjectScanOptions, ProjectScanResult, ScanDoors } from "./projectScan";
export {
  AI_SCAN_SOURCE,
  AI_SCAN_STATE_EVENT,
  clearAiScanState,
  getAiScanState,
  INVALID_SCAN_JSON,
  isAiScanRunning,
  MAX_TOOL_STEPS,
  saveAiScanDraft,
  startAiProjectScan,
} from "./aiScan";
export type { AiScanOptions, AiScanState, ScanModelClient } from "./aiScan";
export { rewordModelFailure } from "./failures";
export { SCAN_TOOL_NAMES, shellScanToolDoors } from "./scanTools";
export type { ScanToolDoors } from "./scanTools";

const onboarding = new Map<string, Promise<MemoryEntry | null>>();

/**
 * The onboarding scan of a project that opens in a window: the deterministic
 * scan, once at a time per project (a second call while one runs shares it).
 */
export function onboardProjectMemory(projectPath: string): Promise<MemoryEntry | null> {
  const key = normalisePath(projectPath);
  const current = onboarding.get(key);
  if (current) return current;
  const scan = runProjectScan(projectPath, { memory: createProjectMemory() }).finally(() => onboarding.delete(key));
  onboarding.set(key, scan);
  return scan;
}
