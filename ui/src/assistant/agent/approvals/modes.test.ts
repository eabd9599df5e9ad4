import { afterEach, describe, expect, it, vi } from "vitest";
import { getAIConfig } from "../../models/catalog";
import { clearSettings, setSettings } from "../../../testing/settings";
import type { ChatMessage } from "../../models/types";
import {
  CREDENTIAL_ACCESS_EVENT,
  isCredentialAccessAllowed,
  setCredentialAccessAllowed,
} from "../../settings/credentialAccess";
import { removePersistentSetting } from "../../../frame/settings";
import { countCompletedTask, MODE_SUGGESTION_PROGRESS_KEY, modeSuggestion, switchToYoloMode } from "./modeSuggestion";
import {
  type ApprovalWaitState,
  getOperatingMode,
  markAwaitingApproval,
  permissionDenial,
  reconcilePermissionMemory,
  shouldAutoApplyFileChange,
  shouldAutoDelete,
  shouldAutoRunCommand,
  stopIfAwaitingApproval,
} from "./modes";

afterEach(async () => {
  modeSuggestion.dismiss();
  await removePersistentSetting(MODE_SUGGESTION_PROGRESS_KEY);
  await clearSettings();
});

describe("operating modes", () => {
  it.each([
    ["ask", "ask", false, false, false],
    ["auto", "auto", true, false, false],
    ["yolo", "yolo", true, true, true],
    ["YOLO", "ask", false, false, false],
    [undefined, "ask", false, false, false],
  ])("mode %s acts as %s: edits %s, deletes %s, commands %s", (configured, mode, edits, deletes, commands) => {
    const config = { operatingMode: configured as never };
    expect(getOperatingMode(config)).toBe(mode);
    expect(shouldAutoApplyFileChange(config)).toBe(edits);
    expect(shouldAutoDelete(config)).toBe(deletes);
    expect(shouldAutoRunCommand(config)).toBe(commands);
  });
});

describe("capability switches", () => {
  it.each([
    ["write_file", { canWriteFiles: false }, "File modification is disabled in Settings → Permissions."],
    ["replace_lines", { canWriteFiles: false }, "File modification is disabled in Settings → Permissions."],
    ["apply_diff", { canWriteFiles: false }, "File modification is disabled in Settings → Permissions."],
    ["delete_file", { canDeleteFiles: false }, "File deletion is disabled in Settings → Permissions."],
    [
      "rerun_background_task",
      { canExecuteCommands: false },
      "Terminal execution is disabled in Settings → Permissions.",
    ],
    ["close_terminal", { canExecuteCommands: false }, "Terminal execution is disabled in Settings → Permissions."],
    ["mkdir", { canWriteFiles: false, canDeleteFiles: false, canExecuteCommands: false }, null],
    ["get_terminal_state", { canExecuteCommands: false }, null],
    ["write_file", { canWriteFiles: undefined }, null],
    ["delete_file", {}, null],
  ])("%s with %j: %s", (tool, capabilities, refusal) => {
    expect(permissionDenial(tool, capabilities as never)).toBe(refusal);
  });

  it("drops refusals in memory only for switches that are on again", () => {
    const denied = (text: string): ChatMessage => ({
      role: "user",
      content: `Observation: [PERMISSION DENIED]\n${text}`,
    });
    const memory: ChatMessage[] = [
      { role: "system", content: "prompt" },
      denied("Terminal execution is disabled in Settings → Permissions."),
      denied("File deletion is disabled in Settings → Permissions."),
      { role: "user", content: "Terminal execution is disabled, said the user." },
      { role: "user", content: [{ type: "text", text: "[PERMISSION DENIED] File modification is disabled" }] },
    ];
    const kept = reconcilePermissionMemory(memory, {
      canExecuteCommands: true,
      canDeleteFiles: false,
      canWriteFiles: true,
    });
    expect(kept).toEqual([memory[0], memory[2], memory[3]]);
  });
});

describe("awaiting approval", () => {
  it("ends the turn once per proposal with an audit and a status", () => {
    const state: ApprovalWaitState = { awaitingApproval: null };
    const sink = { emitAudit: vi.fn(), emitStatus: vi.fn() };
    expect(stopIfAwaitingApproval(state, sink)).toBe(false);
    markAwaitingApproval(state, "command", "npm install");
    expect(stopIfAwaitingApproval(state, sink)).toBe(true);
    expect(sink.emitAudit).toHaveBeenCalledWith("awaiting-approval", {
      approval: { type: "command", label: "npm install" },
    });
    expect(sink.emitStatus).toHaveBeenCalledWith("Awaiting user approval for command: npm install", {
      type: "awaiting-approval",
      approval: { type: "command", label: "npm install" },
    });
    expect(stopIfAwaitingApproval(state, sink)).toBe(false);
  });
});

describe("credential access", () => {
  it("is off unless the setting says true, and announces a change", async () => {
    expect(isCredentialAccessAllowed()).toBe(false);
    await setSettings({ "tovrane-agent-credential-file-access": "yes" });
    expect(isCredentialAccessAllowed()).toBe(false);
    const heard = vi.fn();
    window.addEventListener(CREDENTIAL_ACCESS_EVENT, heard);
    await setCredentialAccessAllowed(true);
    window.removeEventListener(CREDENTIAL_ACCESS_EVENT, heard);
    expect(isCredentialAccessAllowed()).toBe(true);
    expect((heard.mock.calls[0]![0] as CustomEvent).detail).toBe(true);
  });
});

describe("the mode suggestion", () => {
  it("shows after the first, eleventh and twenty-first finished task", async () => {
    const shownAt: number[] = [];
    for (let task = 1; task <= 21; task++) {
      await countCompletedTask("ask", false);
      if (modeSuggestion.getSnapshot()) shownAt.push(task);
      modeSuggestion.dismiss();
    }
    expect(shownAt).toEqual([1, 11, 21]);
  });

  it("does not count yolo turns, turns that wait on an approval or sample replies, and names the current mode", async () => {
    await countCompletedTask("yolo", false);
    await countCompletedTask("auto", true);
    await countCompletedTask("ask", false, true);
    expect(modeSuggestion.getSnapshot()).toBeNull();
    await countCompletedTask("auto", false);
    expect(modeSuggestion.getSnapshot()).toBe("auto");
  });

  it("switches to yolo, announces the configuration and clears the offer", async () => {
    await setSettings({ "tovrane-ai-config": { operatingMode: "ask", provider: "local" } });
    await countCompletedTask("ask", false);
    const heard = vi.fn();
    window.addEventListener("tovrane-ai-config-changed", heard);
    await switchToYoloMode();
    window.removeEventListener("tovrane-ai-config-changed", heard);
    expect(getAIConfig()).toEqual({ operatingMode: "yolo", provider: "local" });
    expect((heard.mock.calls[0]![0] as CustomEvent).detail).toMatchObject({ operatingMode: "yolo" });
    expect(modeSuggestion.getSnapshot()).toBeNull();
  });

  it.each(["yolo", "auto"])("clears the offer when the configuration changes to %s elsewhere", async (mode) => {
    const unsubscribe = modeSuggestion.subscribe(() => undefined);
    await countCompletedTask("ask", false);
    expect(modeSuggestion.getSnapshot()).toBe("ask");
    // A change that keeps the mode (another model picked) keeps the offer.
    window.dispatchEvent(new CustomEvent("tovrane-ai-config-changed", { detail: { provider: "local" } }));
    expect(modeSuggestion.getSnapshot()).toBe("ask");
    window.dispatchEvent(new CustomEvent("tovrane-ai-config-changed", { detail: { operatingMode: mode } }));
    expect(modeSuggestion.getSnapshot()).toBeNull();
    unsubscribe();
  });
});
