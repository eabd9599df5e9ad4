// The offer to switch to yolo mode: after the first finished task and every
// tenth after it, while the user still approves actions one by one.

import { getAIConfig, type OperatingMode, saveAIConfig } from "../../models/catalog";
import { getPersistentSetting, setPersistentSetting } from "../../../frame/settings";
import { getOperatingMode } from "./modes";
import { createEmitter } from "../../../base/store";
import { onWindowEvent } from "../../../base/windowEvents";

export const MODE_SUGGESTION_PROGRESS_KEY = "tovrane-yolo-nudge-progress-v1";

type Listener = () => void;
let suggestion: OperatingMode | null = null;
const changes = createEmitter();
let watchingConfig = false;

function publish(next: OperatingMode | null): void {
  if (next === suggestion) return;
  suggestion = next;
  changes.emit();
}

// A configuration that reaches yolo by any route makes the offer moot, and one
// in another mode than the offer was made in makes its words untrue.
function watchConfig(): void {
  if (watchingConfig || typeof window === "undefined") return;
  watchingConfig = true;
  onWindowEvent("tovrane-ai-config-changed", (config) => {
    const mode = getOperatingMode({ operatingMode: config?.operatingMode as OperatingMode });
    if (suggestion !== null && config && mode !== suggestion) publish(null);
  });
}

export const modeSuggestion = {
  subscribe(listener: Listener): () => void {
    watchConfig();
    return changes.subscribe(listener);
  },
  /** The mode the user is in when the offer shows, else null. */
  getSnapshot(): OperatingMode | null {
    return suggestion;
  },
  dismiss(): void {
    publish(null);
  },
};

export function completedTaskCount(): number {
  try {
    const value = Number(
      (JSON.parse(getPersistentSetting(MODE_SUGGESTION_PROGRESS_KEY) ?? "{}") as { completedTasks?: unknown })
        .completedTasks,
    );
    return Number.isFinite(value) && value > 0 ? Math.floor(value) : 0;
  } catch {
    return 0;
  }
}

/** The first completed task and every tenth after it (11th, 21st, …). */
export const isSuggestionTurn = (completed: number): boolean => completed >= 1 && (completed - 1) % 10 === 0;

/**
 * Counts a turn that ended without failing. Turns in yolo mode, with an
 * approval still pending or answered by the stand-in model (no work was done) do not count.
 */
export async function countCompletedTask(
  mode: OperatingMode | string | undefined,
  approvalPending: boolean,
  sample = false,
): Promise<void> {
  const current = getOperatingMode({ operatingMode: mode as OperatingMode });
  if (current === "yolo" || approvalPending || sample) return;
  watchConfig();
  const completed = completedTaskCount() + 1;
  if (isSuggestionTurn(completed)) publish(current);
  await setPersistentSetting(MODE_SUGGESTION_PROGRESS_KEY, JSON.stringify({ completedTasks: completed })).catch(
    () => undefined,
  );
}

export async function switchToYoloMode(): Promise<void> {
  try {
    await saveAIConfig({ ...(getAIConfig() ?? {}), operatingMode: "yolo" });
  } catch (error) {
    console.warn("Could not switch agent permissions to YOLO mode:", error);
  }
  publish(null);
}
