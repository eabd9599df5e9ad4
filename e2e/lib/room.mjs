// Steps of the two-instance room tests, as a person takes them in the room
// panel: start both instances on the run's network (lanNetns.mjs), open the
// panel under a device name, pick a role, create a room, find and join it,
// admit the joiner, and give an instance its own scripted model. A room is
// created and found only from a Git checkout whose branch has an upstream,
// and created or joined only with a model chosen: `teamRepositories` and
// `useScriptedModel` give both.

import { execFileSync } from "node:child_process";
import { mkdirSync, realpathSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { useLocalModel } from "./chatPage.mjs";
import { startScriptedModel } from "./scriptedModel.mjs";

/** How long a room takes to show up nearby, or a joiner at the lead's door. */
export const DISCOVERY_MS = 20000;

/**
 * Starts instance 0 and then instance 1 on the network, with options as
 * startFrontDoorForBrowser's (one object per instance): { first, second, skip }.
 * @param {Awaited<ReturnType<typeof import("./lanNetns.mjs").openLanNetwork>>} network
 */
export async function startPair(network, options = [{}, {}]) {
  const first = await network.start(0, options[0]);
  const second = first.skip ? first : await network.start(1, options[1]);
  return { first, second, skip: first.skip || second.skip };
}

/**
 * Ends what a pair's suite started: the browser, both instances, the models' servers and the
 * network, then removes the folders. A language server may still be writing its cache as it
 * exits, so a removal tries again.
 */
export async function stopPair({ browser, first, second, models = [], network, folders = [] }) {
  await browser?.close();
  await first.door.stop?.();
  await second.door.stop?.();
  for (const model of models) await model?.server.close();
  await network.close();
  for (const folder of folders) if (folder) rmSync(folder, { recursive: true, force: true, maxRetries: 10 });
}

/** Stores the device's own name in the page, as the share settings do. */
export async function nameDevice(page, name) {
  await page.evaluate((own) => localStorage.setItem("tovrane:lan-share-device-name", own), name);
}

/**
 * Opens the room panel: from the title bar's entry (`via: "title-bar"`) or
 * with the shortcut (the default). With a `name`, the device's name is
 * stored first. The lobby opens on the cloud tile; the nearby one is picked
 * unless `transport` is "cloud".
 * @param {import("playwright-core").Page} page
 * @param {{ name?: string, via?: "title-bar" | "shortcut", transport?: "wlan" | "cloud" }} [options]
 */
export async function openRoomPanel(page, { name, via = "shortcut", transport = "wlan" } = {}) {
  if (name) await nameDevice(page, name);
  if (via === "title-bar")
    await page
      .getByTestId("title-bar")
      .getByRole("button", { name: /Role Agents/ })
      .click();
  else await page.keyboard.press("Control+Shift+E");
  const panel = page.getByTestId("room-panel");
  await panel.waitFor();
  const nearby = panel.getByRole("button", { name: /^Nearby WLAN/ });
  if (transport === "wlan" && (await nearby.isVisible())) await nearby.click();
  return panel;
}

/** Picks the member's role in the lobby ("FRONTEND", "BACKEND", …). */
export async function chooseRole(panel, role) {
  await panel.getByLabel("Your role").selectOption(role);
}

/**
 * Creates a room of that name from the lobby and waits for it to open. The
 * room is led in `leadRole`, else in the role the member has picked.
 * @param {import("playwright-core").Locator} panel
 * @param {string} name
 * @param {{ leadRole?: string }} [options]
 */
export async function createRoom(panel, name, { leadRole } = {}) {
  await panel.getByRole("tab", { name: "Create a room" }).click();
  await panel.getByRole("textbox", { name: "Room name" }).fill(name);
  await panel.getByLabel("Lead role").selectOption(leadRole ?? (await panel.getByLabel("Your role").inputValue()));
  await panel.getByRole("button", { name: "Create room" }).click();
  await panel.getByRole("heading", { name: new RegExp(name) }).waitFor();
}

/** Waits for the room in the lobby's nearby list, joins it and waits for it to open. */
export async function joinRoom(panel, name) {
  await panel.getByRole("tab", { name: /^Join nearby/ }).click();
  const entry = panel.getByRole("list", { name: "Rooms nearby" }).getByRole("listitem").filter({ hasText: name });
  await entry.waitFor({ timeout: DISCOVERY_MS });
  await entry.getByRole("button", { name: "Join" }).click();
  await panel.getByRole("heading", { name: new RegExp(name) }).waitFor();
}

/** The lead admits the member of that name and sees it among the members. */
export async function admitMember(panel, name) {
  const admit = panel.getByRole("group", { name: new RegExp(`Admit ${name}`) });
  await admit.waitFor({ timeout: DISCOVERY_MS });
  await admit.getByRole("button", { name: "Admit" }).click();
  await panel.getByRole("list", { name: "Members" }).getByText(new RegExp(name)).waitFor();
}

/**
 * The lead creates the room, the member (with its role picked first, when
 * given) joins it and is admitted. Each side is { page, name, via, role },
 * `name` the device's name. Answers the two panels { lead, member }.
 */
export async function setUpRoom({ room, lead, member }) {
  const leadPanel = await openRoomPanel(lead.page, lead);
  const memberPanel = await openRoomPanel(member.page, member);
  if (lead.role) await chooseRole(leadPanel, lead.role);
  if (member.role) await chooseRole(memberPanel, member.role);
  await createRoom(leadPanel, room);
  await joinRoom(memberPanel, room);
  await admitMember(leadPanel, member.name);
  return { lead: leadPanel, member: memberPanel };
}

/**
 * A scripted model (scriptedModel.mjs) for instance `index`, reachable from
 * where that instance runs, and made its active model on `page`. Answers
 * { server, played }; the caller closes `server`.
 */
export async function useScriptedModel(network, index, page, script, model) {
  const scripted = await startScriptedModel(script, { models: [model] });
  await network.reach(index, Number(new URL(scripted.server.base).port));
  await useLocalModel(page, scripted.server.base, model);
  return scripted;
}

/** Runs git in `cwd` without the machine's own settings or prompts. */
export const gitIn = (cwd, ...args) =>
  execFileSync("git", args, {
    cwd,
    encoding: "utf8",
    stdio: "pipe",
    env: { ...process.env, GIT_CONFIG_NOSYSTEM: "1", GIT_TERMINAL_PROMPT: "0" },
  });

/**
 * A team's repositories under `work`: a bare upstream ("team.git") with one
 * commit on main, and a clone per name, each on main tracking origin/main,
 * committing as that name. `files` (text by relative path) are in the first
 * commit. Answers { bare, clones } with the clones' real paths by name.
 * @param {string} work
 * @param {string[]} names
 * @param {Record<string, string>} [files]
 * @returns {{ bare: string, clones: Record<string, string> }}
 */
export function teamRepositories(work, names, files = { "README.md": "# Team project\n" }) {
  const bare = path.join(work, "team.git");
  gitIn(work, "init", "--bare", "--quiet", "--initial-branch=main", bare);
  const seed = path.join(work, "seed");
  gitIn(work, "clone", "--quiet", `file://${bare}`, seed);
  gitIn(seed, "symbolic-ref", "HEAD", "refs/heads/main");
  for (const [file, text] of Object.entries(files)) {
    mkdirSync(path.dirname(path.join(seed, file)), { recursive: true });
    writeFileSync(path.join(seed, file), text);
  }
  gitIn(seed, "add", "-A");
  gitIn(seed, "-c", "user.name=Seed", "-c", "user.email=seed@example.com", "commit", "--quiet", "-m", "Start");
  gitIn(seed, "push", "--quiet", "origin", "main");
  /** @type {Record<string, string>} */
  const clones = {};
  for (const name of names) {
    const folder = path.join(work, name);
    gitIn(work, "clone", "--quiet", `file://${bare}`, folder);
    gitIn(folder, "config", "user.name", name);
    gitIn(folder, "config", "user.email", `${name.toLowerCase()}@example.com`);
    clones[name] = realpathSync(folder);
  }
  return { bare, clones };
}

/** A model that answers nothing, made instance `index`'s active one so it may create and join rooms. */
export const useIdleModel = (network, index, page) =>
  useScriptedModel(network, index, page, () => undefined, `e2e-room-model-${index}`);
