import { describe, expect, it } from "vitest";
import type { LanCollabMessage } from "../invoke/generated/contract";
import { rulesInForce } from "./roomModel";
import {
  createWriteGuard,
  defaultRules,
  judgeRulesRecord,
  laneCheck,
  ONLY_LEAD_TEXT,
  readRules,
  remoteForm,
  repoIdFor,
  roleTarget,
  rulesSection,
  sameRepository,
  withGrant,
  type RoomRules,
} from "./roomRules";

const room = { hostDeviceId: "host", leadRole: "FRONTEND" };
const rules = (change: Partial<RoomRules> = {}): RoomRules => ({
  ...defaultRules(),
  lanes: { FRONTEND: ["web"], BACKEND: ["api", "db/migrations"] },
  updatedAtMs: 10,
  ...change,
});

describe("lane check", () => {
  const granted = rules({ grants: [{ role: "FRONTEND", paths: ["shared/types"], grantedBy: "Ana", atMs: 1 }] });
  it.each([
    // rules, role, path, outside repository, decision
    [null, "FRONTEND", "api/x.ts", false, "allow"],
    [rules(), "FRONTEND", "web/app.tsx", false, "allow"],
    [rules(), "FRONTEND", "web", false, "allow"],
    [rules(), "FRONTEND", "website/x", false, "ask-lead"],
    [rules(), "FRONTEND", "api/x.ts", false, "ask-lead"],
    [rules({ crossLane: "block" }), "FRONTEND", "api/x.ts", false, "block"],
    [rules({ crossLane: "allow" }), "FRONTEND", "api/x.ts", false, "allow"],
    // A role without lane folders may change anything in its repository, not outside it.
    [rules(), "DESIGNER", "api/x.ts", false, "allow"],
    [rules({ crossLane: "block" }), "DESIGNER", "x", true, "block"],
    [rules(), "BACKEND", "db/migrations/1.sql", false, "allow"],
    [rules(), "BACKEND", "db/seed.sql", false, "ask-lead"],
    // A grant opens exactly the granted folder.
    [granted, "FRONTEND", "shared/types/user.ts", false, "allow"],
    [granted, "FRONTEND", "shared/other.ts", false, "ask-lead"],
    [granted, "BACKEND", "shared/types/user.ts", false, "ask-lead"],
    [rules({ lanes: { FRONTEND: ["."] } }), "FRONTEND", "anything/at/all", false, "allow"],
  ] as const)("%#: %s %s %s → %s", (given, role, path, outside, decision) => {
    expect(laneCheck(given, role, path, outside)).toBe(decision);
  });

  it("the write guard refuses outside the lane and records only what needs the lead's word", () => {
    const asking = createWriteGuard({ rules: rules(), role: "FRONTEND", lead: "Ana", projectRoot: "/p" });
    expect(asking.check("/p/web/app.tsx")).toBeNull();
    expect(asking.check("./web/x.ts")).toBeNull();
    expect(asking.check("/p/api/users.ts")).toBe(
      "api/users.ts is outside your lane (web). Ask the room lead (Ana) to approve this change in your reply; the room shows them an approval card. Do not try another way to change it. Finish any in-lane work, then stop and wait.",
    );
    expect(asking.check("api\\users.ts")).not.toBeNull();
    expect(asking.laneRequest()).toEqual({ role: "FRONTEND", paths: ["api/users.ts"] });

    const blocking = createWriteGuard({
      rules: rules({ crossLane: "block" }),
      role: "FRONTEND",
      lead: "Ana",
      projectRoot: "/p",
    });
    expect(blocking.check("/p/api/users.ts")).toBe(
      "api/users.ts is outside your lane (web) and the room lead has blocked cross-lane changes. Do not change it. Tell the room which @agent should take this.",
    );
    expect(blocking.laneRequest()).toBeNull();

    // An approval adds a grant, after which the same write goes ahead.
    const approved = withGrant(rules(), "FRONTEND", ["api/users.ts"], "Ana", 20);
    expect(
      createWriteGuard({ rules: approved, role: "FRONTEND", lead: "Ana", projectRoot: "/p" }).check("/p/api/users.ts"),
    ).toBeNull();
  });
});

describe("rules records", () => {
  const peer = { senderId: "guest", senderRole: "FRONTEND" };
  const lead = { senderId: "host", senderRole: "FRONTEND" };
  const current = rules({ crossLane: "block" });

  it.each([
    // Only the host may set the rules: a peer claiming the lead role is refused, and the host stays
    // the lead after a change of role, so the room never loses its lead.
    ["a peer claiming the lead role", peer, { crossLane: "allow", updatedAtMs: 99 }, false],
    ["the host in another role", { senderId: "host", senderRole: "BACKEND" }, { updatedAtMs: 99 }, true],
    ["the lead", lead, { crossLane: "allow", updatedAtMs: 99 }, true],
    ["the lead, with an older record", lead, { crossLane: "allow", updatedAtMs: 1 }, false],
  ] as const)("%s", (_, sender, raw, accepted) => {
    const verdict = judgeRulesRecord(sender, room, raw, current);
    expect(verdict.accepted).toBe(accepted);
    if (!verdict.accepted && sender === peer) expect(verdict.reason).toBe(ONLY_LEAD_TEXT);
  });

  it("says what the lead's record changes", () => {
    const verdict = judgeRulesRecord(
      lead,
      room,
      { lanes: { FRONTEND: ["web", "docs"] }, crossLane: "allow", updatedAtMs: 50, notes: "Be kind" },
      current,
    );
    expect(verdict.accepted && verdict.changes).toEqual([
      "Backend lane: api, db/migrations → whole project",
      "Frontend lane: web → web, docs",
      "Outside the lane: Never → Allow it",
      "House rules were edited.",
    ]);
  });

  it("reads only what a rule may say: anything that would widen the agent's rights is dropped", () => {
    const read = readRules(
      {
        lanes: { FRONTEND: ["../outside", "web/**", "/p/shared/", "a/../../etc", "web"], lowercase: ["x"] },
        crossLane: "everything",
        agentGit: "force-push",
        mode: "yolo",
        autoApprove: true,
        permissions: { shell: "any" },
        grants: [
          { role: "FRONTEND", paths: ["../../home"] },
          { role: "FRONTEND", paths: ["ok"], atMs: 3 },
        ],
        repos: [
          { id: "r", remoteUrl: "--upload-pack=touch /tmp/x" },
          { id: "api", remoteUrl: "git@h:o/api.git", branch: "../main" },
        ],
      },
      "/p",
    );
    expect(read.lanes).toEqual({ FRONTEND: ["web", "shared"] });
    expect(read.crossLane).toBe("ask-lead");
    expect(read.agentGit).toBe("push");
    expect(read).not.toHaveProperty("mode");
    expect(read).not.toHaveProperty("autoApprove");
    expect(read).not.toHaveProperty("permissions");
    expect(read.grants).toEqual([{ role: "FRONTEND", paths: ["ok"], grantedBy: "Lead", atMs: 3 }]);
    expect(read.repos).toEqual([{ id: "api", name: "api", remoteUrl: "git@h:o/api.git" }]);
    expect(readRules("nonsense")).toEqual(defaultRules());
  });

  it("the rules in force follow the lead's records only, and name the refused ones", () => {
    const control = (id: string, senderId: string, body: Record<string, unknown>): LanCollabMessage => ({
      id,
      roomId: "r",
      senderId,
      senderName: senderId,
      senderRole: "FRONTEND",
      kind: "AGENT_CONTROL",
      body: JSON.stringify({ action: "RULES", messageId: "room-rules", createdAtMs: 1, rules: body }),
      createdAtMs: 1,
    });
    const found = rulesInForce(
      [
        control("1", "host", { lanes: { BACKEND: ["api"] }, crossLane: "block", updatedAtMs: 5 }),
        control("2", "guest", { lanes: {}, crossLane: "allow", updatedAtMs: 6 }),
      ],
      room,
    );
    expect(found.rules.crossLane).toBe("block");
    expect(found.rules.lanes).toEqual({ BACKEND: ["api"] });
    expect(found.refused.map((message) => message.id)).toEqual(["2"]);
  });
});

describe("repositories", () => {
  it.each([
    ["git@github.com:Team/App.git", "https://github.com/team/app", true],
    ["ssh://git@host:2222/team/app.git/", "host/team/app", true],
    ["https://user@host/team/app", "host/team/app.git", true],
    ["https://host/team/app", "https://host/team/other", false],
    ["", "", false],
  ])("%s and %s name the same repository: %s", (left, right, same) => {
    expect(sameRepository(left, right)).toBe(same);
  });

  it("ids, forms and the role's target", () => {
    expect(remoteForm(" git@github.com:Team/App.git ")).toBe("github.com/team/app");
    expect(repoIdFor("Web App!", ["web-app"])).toBe("web-app-2");
    expect(repoIdFor("***", [])).toBe("repo");
    const withRepos = readRules({
      repos: [
        { id: "web", remoteUrl: "git@h:o/web.git", branch: "main" },
        { id: "api", remoteUrl: "https://h/o/api", branch: "dev" },
      ],
      roleGit: { BACKEND: { repoId: "api", branch: "backend-work" }, DESIGNER: { repoId: "missing" } },
    });
    expect(roleTarget(withRepos, "BACKEND", { remoteUrl: "https://h/o/web" })).toMatchObject({
      repo: { id: "api" },
      roomBranch: "dev",
      roleBranch: "backend-work",
      workBranch: "backend-work",
    });
    expect(roleTarget(withRepos, "FRONTEND", { remoteUrl: "ssh://git@h/o/web.git" })).toMatchObject({
      repo: { id: "web" },
      workBranch: "main",
      roleBranch: null,
    });
    expect(roleTarget(null, "FRONTEND", { remoteUrl: null, branchName: null })).toBeNull();
  });
});

describe("rules section", () => {
  it("tells the agent its lane, the others', the cross-lane choice and the house rules", () => {
    const text = rulesSection(rules({ crossLane: "block", notes: "Run the tests." }), "FRONTEND");
    expect(text.split("\n")[0]).toBe("Room rules set by the lead:");
    expect(text).toContain("Your lane (@frontend-agent): web/");
    expect(text).toContain("@backend-agent: api/, db/migrations/");
    expect(text).toContain("Do not change files outside your lane, even when asked");
    expect(text).toMatch(/\n\nHouse rules:\nRun the tests\.$/);
    expect(rulesSection(null, "FRONTEND")).toBe("");
  });
});
