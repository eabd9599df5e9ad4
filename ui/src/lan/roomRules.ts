// Room rules and lanes: the lead's rules record as every device reads it,
// who may set it, the lane check the agent's file tools consult, and the
// rules text handed to an agent with a task.
//
// Rules only ever narrow what this device's agent may do: a lane or a grant
// can refuse a write that the agent's own permissions would allow, never
// allow one they refuse (the guard runs before the tool's own checks, which
// still apply). Records from anyone but the room's lead are refused.

import { agentName, roleLabel, ROLES } from "./roomBodies";

export type CrossLane = "ask-lead" | "block" | "allow";
export type AgentGit = "push" | "local";
export type LaneDecision = "allow" | "ask-lead" | "block";

export interface RoomRepo {
  id: string;
  name: string;
  remoteUrl: string;
  branch?: string;
}

export interface RoleGit {
  repoId?: string;
  branch?: string;
}

export interface LaneGrant {
  role: string;
  paths: string[];
  grantedBy: string;
  atMs: number;
}

export interface RoomRules {
  version: 1;
  lanes: Record<string, string[]>;
  crossLane: CrossLane;
  agentGit: AgentGit;
  repos?: RoomRepo[];
  roleGit?: Record<string, RoleGit>;
  notes: string;
  grants: LaneGrant[];
  updatedBy?: string;
  updatedAtMs: number;
}

export const RULES_MESSAGE_ID = "room-rules";
export const ONLY_LEAD_TEXT = "Only the room lead can change agent rules.";
export const LANE_REQUEST_PATHS = 12;
const LANE_PATHS = 24;
const KEPT_GRANTS = 60;
const ROLE_KEY = /^[A-Z_]{2,24}$/;
const REPO_ID = /^[a-z0-9-]{1,40}$/;

export const defaultRules = (): RoomRules => ({
  version: 1,
  lanes: {},
  crossLane: "ask-lead",
  agentGit: "push",
  notes: "",
  grants: [],
  updatedAtMs: 0,
});

const isRecord = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === "object" && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** A lane path relative to the project: "\" to "/", no root, no leading "./" or "/", no trailing "/**", "/*" or "/". */
export function normaliseLanePath(path: string, root = ""): string {
  let value = path.trim().replace(/\\/g, "/");
  const base = root.trim().replace(/\\/g, "/").replace(/\/+$/, "");
  if (base !== "" && (value === base || value.startsWith(`${base}/`))) value = value.slice(base.length);
  value = value.replace(/^\.\//, "").replace(/^\/+/, "");
  value = value.replace(/\/\*\*?$/, "").replace(/\/+$/, "");
  return value;
}

/** A cleaned lane path, or null when it leaves the project (a ".." component). */
export function cleanLanePath(path: unknown, root = ""): string | null {
  if (typeof path !== "string") return null;
  const value = normaliseLanePath(path, root).slice(0, 240);
  if (value.split("/").includes("..")) return null;
  return value;
}

function cleanPaths(value: unknown, root: string, limit: number): string[] {
  if (!Array.isArray(value)) return [];
  const kept: string[] = [];
  for (const entry of value) {
    const path = cleanLanePath(entry, root);
    if (path !== null && !kept.includes(path)) kept.push(path);
    if (kept.length >= limit) break;
  }
  return kept;
}

/** A branch name the room may use. */
export function isValidBranch(value: unknown): value is string {
  return (
    typeof value === "string" &&
    /^[A-Za-z0-9._/-]{1,120}$/.test(value) &&
    !/^[-/]/.test(value) &&
    !value.endsWith("/") &&
    !value.endsWith(".lock") &&
    !value.includes("..") &&
    !value.includes("//")
  );
}

/** Reads a rules record as any device does: unknown keys are dropped, bad values take the defaults. */
export function readRules(raw: unknown, root = ""): RoomRules {
  const rules = defaultRules();
  if (!isRecord(raw)) return rules;
  if (isRecord(raw.lanes))
    for (const [role, paths] of Object.entries(raw.lanes))
      if (ROLE_KEY.test(role)) rules.lanes[role] = cleanPaths(paths, root, LANE_PATHS);
  if (raw.crossLane === "block" || raw.crossLane === "allow" || raw.crossLane === "ask-lead")
    rules.crossLane = raw.crossLane;
  if (raw.agentGit === "local" || raw.agentGit === "push") rules.agentGit = raw.agentGit;
  if (Array.isArray(raw.repos)) {
    const repos: RoomRepo[] = [];
    for (const entry of raw.repos) {
      if (!isRecord(entry) || !REPO_ID.test(text(entry.id)) || repos.some((repo) => repo.id === entry.id)) continue;
      const remoteUrl = text(entry.remoteUrl);
      if (remoteUrl.length > 300 || /\s/.test(remoteUrl) || remoteUrl.startsWith("-")) continue;
      const repo: RoomRepo = { id: text(entry.id), name: text(entry.name).slice(0, 60) || text(entry.id), remoteUrl };
      if (isValidBranch(entry.branch)) repo.branch = entry.branch;
      repos.push(repo);
      if (repos.length >= 8) break;
    }
    if (repos.length > 0) rules.repos = repos;
  }
  if (isRecord(raw.roleGit)) {
    const roleGit: Record<string, RoleGit> = {};
    for (const [role, entry] of Object.entries(raw.roleGit)) {
      if (!ROLE_KEY.test(role) || !isRecord(entry)) continue;
      const target: RoleGit = {};
      if (rules.repos?.some((repo) => repo.id === entry.repoId)) target.repoId = text(entry.repoId);
      if (isValidBranch(entry.branch)) target.branch = entry.branch;
      if (target.repoId || target.branch) roleGit[role] = target;
    }
    if (Object.keys(roleGit).length > 0) rules.roleGit = roleGit;
  }
  rules.notes = text(raw.notes).slice(0, 4000);
  if (Array.isArray(raw.grants))
    rules.grants = raw.grants
      .filter(isRecord)
      .filter((grant) => ROLE_KEY.test(text(grant.role)))
      .map((grant) => ({
        role: text(grant.role),
        paths: cleanPaths(grant.paths, root, LANE_PATHS),
        grantedBy: text(grant.grantedBy).slice(0, 120) || "Lead",
        atMs: typeof grant.atMs === "number" && Number.isFinite(grant.atMs) ? grant.atMs : 0,
      }))
      .filter((grant) => grant.paths.length > 0)
      .slice(-KEPT_GRANTS);
  if (typeof raw.updatedBy === "string") rules.updatedBy = raw.updatedBy.slice(0, 120);
  if (typeof raw.updatedAtMs === "number" && Number.isFinite(raw.updatedAtMs)) rules.updatedAtMs = raw.updatedAtMs;
  return rules;
}

// ---------------------------------------------------------------- who may set them

export interface RulesSender {
  senderId: string;
  senderRole: string;
}

export interface RoomAuthority {
  /** The device that hosts the room; it chose the lead role and is the lead. */
  hostDeviceId: string;
  leadRole: string;
}

/**
 * The lead of a nearby room: the host, which took the lead role when it made the room. A role is
 * only what a peer claims, so it never makes a lead; and a host that changes role later stays the
 * lead, so the room always has one.
 */
export const isLead = (sender: RulesSender, room: RoomAuthority) => sender.senderId === room.hostDeviceId;

export type RulesVerdict =
  { accepted: true; rules: RoomRules; changes: string[] } | { accepted: false; reason: string };

/** Whether a received rules record replaces the rules in force, and what it changes. */
export function judgeRulesRecord(
  sender: RulesSender,
  room: RoomAuthority,
  raw: unknown,
  current: RoomRules,
  root = "",
): RulesVerdict {
  if (!isLead(sender, room)) return { accepted: false, reason: ONLY_LEAD_TEXT };
  const rules = readRules(raw, root);
  if (rules.updatedAtMs < current.updatedAtMs) return { accepted: false, reason: "An older rules record was ignored." };
  return { accepted: true, rules, changes: rulesChanges(current, rules) };
}

const laneText = (paths: string[] | undefined) => (paths && paths.length > 0 ? paths.join(", ") : "whole project");
const CROSS_LANE_WORDS: Record<CrossLane, string> = { "ask-lead": "Ask first", block: "Never", allow: "Allow it" };
const AGENT_GIT_WORDS: Record<AgentGit, string> = { push: "Send it to GitHub", local: "Keep it on that computer" };

/** Plain lines telling the local user what a new rules record changes. */
export function rulesChanges(before: RoomRules, after: RoomRules): string[] {
  const lines: string[] = [];
  const roles = [...new Set([...Object.keys(before.lanes), ...Object.keys(after.lanes)])].sort();
  for (const role of roles) {
    const was = laneText(before.lanes[role]);
    const now = laneText(after.lanes[role]);
    if (was !== now) lines.push(`${roleLabel(role)} lane: ${was} → ${now}`);
  }
  if (before.crossLane !== after.crossLane)
    lines.push(`Outside the lane: ${CROSS_LANE_WORDS[before.crossLane]} → ${CROSS_LANE_WORDS[after.crossLane]}`);
  if (before.agentGit !== after.agentGit)
    lines.push(`Finished work: ${AGENT_GIT_WORDS[before.agentGit]} → ${AGENT_GIT_WORDS[after.agentGit]}`);
  const grantKey = (grant: LaneGrant) => `${grant.role}:${grant.paths.join(",")}`;
  for (const grant of after.grants)
    if (!before.grants.some((old) => grantKey(old) === grantKey(grant)))
      lines.push(`${roleLabel(grant.role)} may also change: ${grant.paths.join(", ")}`);
  if (before.notes.trim() !== after.notes.trim()) lines.push("House rules were edited.");
  if (
    JSON.stringify(before.repos ?? []) !== JSON.stringify(after.repos ?? []) ||
    JSON.stringify(before.roleGit ?? {}) !== JSON.stringify(after.roleGit ?? {})
  )
    lines.push("Repositories or branches changed.");
  return lines;
}

// ---------------------------------------------------------------- lanes

/** Whether a normalised path lies in a lane entry ("" and "." hold everything). */
export const inLane = (path: string, entry: string) =>
  entry === "" || entry === "." || path === entry || path.startsWith(`${entry}/`);

/** The lane check: "allow", "ask-lead" or "block" for a role changing a path. */
export function laneCheck(rules: RoomRules | null, role: string, path: string, outsideRepo = false): LaneDecision {
  if (!rules) return "allow";
  const lane = rules.lanes[role] ?? [];
  if (!outsideRepo && (lane.length === 0 || lane.some((entry) => inLane(path, entry)))) return "allow";
  const granted = rules.grants.filter((grant) => grant.role === role).flatMap((grant) => grant.paths);
  if (granted.some((entry) => inLane(path, entry))) return "allow";
  return rules.crossLane;
}

export interface WriteGuardSetup {
  rules: RoomRules | null;
  role: string;
  /** The lead's name, for the refusal's advice. */
  lead: string;
  projectRoot: string;
  /** The role's repository folder relative to the project, when the room lists repositories. */
  repoFolder?: string | null;
}

/** The write guard of one task: a refusal text for a path, else null; it records paths that need the lead's word. */
export function createWriteGuard(setup: WriteGuardSetup) {
  const requested: string[] = [];
  function check(path: string): string | null {
    let relative = normaliseLanePath(path, setup.projectRoot);
    let outside = false;
    if (setup.rules?.repos && setup.repoFolder) {
      const folder = normaliseLanePath(setup.repoFolder);
      if (inLane(relative, folder)) relative = relative === folder ? "" : relative.slice(folder.length + 1);
      else outside = true;
    }
    const decision = laneCheck(setup.rules, setup.role, relative, outside);
    if (decision === "allow") return null;
    const lane = setup.rules?.lanes[setup.role] ?? [];
    if (decision === "block")
      return `${relative} is outside your lane (${lane.length > 0 ? lane.join(", ") : "your lane"}) and the room lead has blocked cross-lane changes. Do not change it. Tell the room which @agent should take this.`;
    if (!requested.includes(relative) && requested.length < LANE_REQUEST_PATHS) requested.push(relative);
    return `${relative} is outside your lane (${lane.join(", ")}). Ask the room lead (${setup.lead}) to approve this change in your reply; the room shows them an approval card. Do not try another way to change it. Finish any in-lane work, then stop and wait.`;
  }
  return {
    check,
    /** The lane request for the reply, when any path needed the lead's word. */
    laneRequest: () => (requested.length > 0 ? { role: setup.role, paths: [...requested] } : null),
  };
}

/** The rules after the lead approved a lane request. */
export function withGrant(rules: RoomRules, role: string, paths: string[], grantedBy: string, atMs: number): RoomRules {
  const grant = { role, paths: cleanPaths(paths, "", LANE_PATHS), grantedBy: grantedBy || "Lead", atMs };
  return {
    ...rules,
    grants: [...rules.grants, grant].slice(-KEPT_GRANTS),
    updatedBy: grantedBy || "Lead",
    updatedAtMs: atMs,
  };
}

// ---------------------------------------------------------------- repositories

/** The comparable form of a remote address. */
export function remoteForm(address: string): string {
  let value = address.trim();
  const scp = /^([^@/\s]+)@([^:/\s]+):(.+)$/.exec(value);
  if (scp && !/^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(value)) value = `${scp[2]}/${scp[3]}`;
  else value = value.replace(/^[A-Za-z][A-Za-z0-9+.-]*:\/\//, "").replace(/^[^@/]*@/, "");
  value = value.replace(/^([^/]*):\d+(?=\/)/, "$1");
  value = value
    .replace(/\/+$/, "")
    .replace(/\.git$/, "")
    .replace(/\/+$/, "");
  return value.toLowerCase();
}

export const sameRepository = (left: string, right: string) => {
  const form = remoteForm(left);
  return form !== "" && form === remoteForm(right);
};

export const repoDefaultName = (address: string) => remoteForm(address).split("/").pop() || "repo";

/** A fresh repository id from a name, unique among those taken. */
export function repoIdFor(name: string, taken: string[]): string {
  const base =
    name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "")
      .slice(0, 30)
      .replace(/-+$/, "") || "repo";
  if (!taken.includes(base)) return base;
  for (let number = 2; ; number += 1) if (!taken.includes(`${base}-${number}`)) return `${base}-${number}`;
}

export interface RoleTarget {
  repo: RoomRepo | null;
  roomBranch: string;
  roleBranch: string | null;
  workBranch: string;
}

/** The repository and branches a role's agent uses; null without a room branch. */
export function roleTarget(
  rules: RoomRules | null,
  role: string,
  room: { remoteUrl?: string | null; branchName?: string | null },
): RoleTarget | null {
  const repos = rules?.repos ?? [];
  const chosen = rules?.roleGit?.[role];
  const repo =
    repos.find((entry) => entry.id === chosen?.repoId) ??
    repos.find((entry) => room.remoteUrl && sameRepository(entry.remoteUrl, room.remoteUrl)) ??
    null;
  const roomBranch = repo?.branch ?? room.branchName ?? "";
  if (!roomBranch) return null;
  const roleBranch = chosen?.branch && chosen.branch !== roomBranch ? chosen.branch : null;
  return { repo, roomBranch, roleBranch, workBranch: roleBranch ?? roomBranch };
}

// ---------------------------------------------------------------- the agent's rules section

export interface PresenceWork {
  name: string;
  role: string;
  agent: string;
  paths: string[];
  updatedAtMs: number;
}

const CROSS_LANE_SENTENCE: Record<CrossLane, string> = {
  block: "Do not change files outside your lane, even when asked; say which teammate's agent should do it.",
  "ask-lead":
    "To change a file outside your lane, ask the room lead in your reply and wait: file tools refuse such changes until the lead approves.",
  allow: "You may change files outside your lane, but say so and list them in your reply.",
};

/** The rules section of a task's prompt, or "" when the room has no rules. */
export function rulesSection(rules: RoomRules | null, role: string): string {
  if (!rules) return "";
  const lines = ["Room rules set by the lead:"];
  if (rules.repos && rules.repos.length > 0) lines.push("Lane folders are relative to each role's repository.");
  const own = rules.lanes[role] ?? [];
  lines.push(
    own.length > 0
      ? `Your lane (@${agentName(role)}): ${own.map((entry) => `${entry}/`).join(", ")}`
      : `Your lane (@${agentName(role)}): the whole project; keep to your role.`,
  );
  for (const other of ROLES) {
    const lane = rules.lanes[other] ?? [];
    if (other !== role && lane.length > 0)
      lines.push(`@${agentName(other)}: ${lane.map((entry) => `${entry}/`).join(", ")}`);
  }
  const granted = rules.grants.filter((grant) => grant.role === role).flatMap((grant) => grant.paths);
  if (granted.length > 0) lines.push(`Also granted to you: ${[...new Set(granted)].join(", ")}`);
  lines.push(CROSS_LANE_SENTENCE[rules.crossLane]);
  lines.push("Shell commands must not change files outside your lane either.");
  lines.push("Lanes limit changes only: you may read, build, run and test anywhere on this computer.");
  lines.push(
    "Each agent runs on its own person's computer: for an end-to-end test, start the other parts from this checkout instead of asking another agent to start a server.",
  );
  if (rules.notes.trim() !== "") lines.push("", "House rules:", rules.notes.trim());
  return lines.join("\n");
}

/**
 * The repositories section of a task's prompt: which repository and branch
 * each role works in, and this agent's own; "" when the room configures
 * neither repositories nor role branches.
 */
export function reposSection(
  rules: RoomRules | null,
  role: string,
  room: { remoteUrl?: string | null; branchName?: string | null },
  folder?: string | null,
): string {
  const repos = rules?.repos ?? [];
  const branches = Object.values(rules?.roleGit ?? {}).some((entry) => entry.branch);
  if (!rules || (repos.length === 0 && !branches)) return "";
  // The roles the rules speak of, and this agent's own.
  const named = new Set([...Object.keys(rules.lanes), ...Object.keys(rules.roleGit ?? {}), role]);
  const roles = ROLES.filter((entry) => named.has(entry));
  const targets = roles.map((entry) => ({ role: entry, target: roleTarget(rules, entry, room) }));
  const lines = ["Repositories and branches in this room:"];
  for (const repo of repos) {
    const working = targets
      .filter((entry) => entry.target?.repo?.id === repo.id)
      .map((entry) => `@${agentName(entry.role)}`);
    const branch = repo.branch ?? room.branchName ?? "not set";
    lines.push(
      `- ${repo.name}: ${remoteForm(repo.remoteUrl) || "no address"}, branch ${branch}${working.length > 0 ? `; ${working.join(", ")} work${working.length === 1 ? "s" : ""} here` : ""}`,
    );
  }
  for (const entry of targets)
    if (entry.role !== role && entry.target?.roleBranch)
      lines.push(
        `- @${agentName(entry.role)} works on its own branch ${entry.target.roleBranch}, which is merged into ${entry.target.roomBranch}.`,
      );
  const own = roleTarget(rules, role, room);
  if (own) {
    const where = own.repo ? ` in ${own.repo.name}${folder ? ` (on this device: ${folder})` : ""}` : "";
    const shared = own.roleBranch ? `, your own branch; the room's shared branch is ${own.roomBranch}` : "";
    lines.push(`You (@${agentName(role)}) work${where} on ${own.workBranch}${shared}.`);
  }
  if (repos.length > 1)
    lines.push(
      "When a change crosses repositories, describe it completely in your handoff (method, path, request and response fields, examples) instead of pointing at files the other agent cannot see.",
    );
  return lines.join("\n");
}

const PRESENCE_FRESH_MS = 6 * 60 * 1000;

/** The files other agents are editing, from fresh presences; "" when none. */
export function othersFilesSection(presences: PresenceWork[], ownAgent: string, nowMs: number): string {
  const lines: string[] = [];
  for (const presence of presences) {
    if (presence.agent === ownAgent || nowMs - presence.updatedAtMs >= PRESENCE_FRESH_MS) continue;
    if (presence.paths.length === 0) continue;
    const shown = presence.paths.slice(0, 12).join(", ");
    lines.push(
      `- @${presence.agent} (on ${presence.name}'s device): ${shown}${presence.paths.length > 12 ? ", …" : ""}`,
    );
  }
  if (lines.length === 0) return "";
  return [
    "Files other agents are editing right now:",
    ...lines,
    "Avoid those files; message that agent, or everyone, before touching them.",
  ].join("\n");
}

/** The roles the rules give a branch of their own, for the room's Git view. */
export function roleBranchesOf(rules: RoomRules): { role: string; branch: string }[] {
  return Object.entries(rules.roleGit ?? {}).flatMap(([role, target]) =>
    target.branch ? [{ role, branch: target.branch }] : [],
  );
}
