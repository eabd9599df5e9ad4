// The network of a two-instance LAN test: a private link of its own, so the
// instances really meet across a network interface rather than the loopback.
//
// The first instance runs on this machine, the second in a network namespace
// made for the run; a veth pair joins them, 10.77.N.1/24 on this side and
// 10.77.N.2/24 inside, N free on this machine. Each instance's LAN services
// bind its own end and announce to 10.77.N.255. The web door of the one
// inside (it binds its namespace's loopback) is forwarded to the same port on
// this machine's loopback, so the browser reaches both; a local service the
// test starts (a scripted model) is forwarded the other way on request.
// Nothing listens on another interface of the machine.
//
// Making namespaces takes root and iproute2. Without them, or with
// TOVRANE_E2E_LAN=loopback, both instances meet on the loopback as before
// (lanLoopback.mjs) and one line says so.
//
// A browser fails the requests it has in flight whenever a link or address of
// this machine changes, so a suite making its link while another suite's page
// loads would break that page. The runner (runSuites.mjs) therefore makes a
// pool of networks before any browser starts; a suite borrows one and gives it
// back, and makes its own only when none is free.

import { spawn, execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";
import { fileURLToPath } from "node:url";
import { startFrontDoorForBrowser } from "./frontDoor.mjs";
import { loopbackLanEnvironment } from "./lanLoopback.mjs";
import { forward } from "./tcpForward.mjs";

const FORWARDER = fileURLToPath(new URL("./tcpForward.mjs", import.meta.url));
const ip = (...args) => execFileSync("ip", args, { stdio: "pipe", encoding: "utf8" });

/** Why namespaces cannot be made here, or null. */
function namespacesUnavailable() {
  if (process.env.TOVRANE_E2E_LAN === "loopback") return "TOVRANE_E2E_LAN=loopback";
  if (process.getuid?.() !== 0) return "not root";
  try {
    ip("-V");
  } catch {
    return "no iproute2 (ip)";
  }
  return null;
}

/** Names and addresses of subnet n. */
function subnet(n) {
  return {
    namespace: `tovrane-e2e-${n}`,
    link: `tvre2e-${n}`,
    outside: `10.77.${n}.1`,
    inside: `10.77.${n}.2`,
    impostor: `10.77.${n}.3`,
    broadcast: `10.77.${n}.255`,
  };
}

/** Removes what `makeLink` made for subnet n; each step may already be gone. */
function removeLink(names) {
  for (const args of [
    ["link", "del", names.link],
    ["netns", "del", names.namespace],
  ]) {
    try {
      ip(...args);
    } catch {
      // Already gone (deleting one end of a veth pair deletes both).
    }
  }
}

/**
 * Makes the namespace and its link on a subnet nobody uses: the namespace's
 * name is the reservation (adding one that exists fails), and a subnet any
 * interface already has an address in is passed over.
 */
function makeLink() {
  const taken = ip("-o", "-4", "addr", "show");
  let lastFailure;
  for (let attempt = 0; attempt < 20; attempt += 1) {
    const n = 1 + Math.floor(Math.random() * 254);
    const names = subnet(n);
    if (taken.includes(` 10.77.${n}.`)) continue;
    try {
      ip("netns", "add", names.namespace);
    } catch (failure) {
      lastFailure = failure;
      continue;
    }
    try {
      ip("link", "add", names.link, "type", "veth", "peer", "name", "lan0", "netns", names.namespace);
      ip("addr", "add", `${names.outside}/24`, "broadcast", names.broadcast, "dev", names.link);
      // No IPv6 link-local address: the kernel would add it a second after the
      // link comes up, a change of this machine's addresses nobody waits for.
      ip("link", "set", names.link, "addrgenmode", "none");
      ip("link", "set", names.link, "up");
      ip("-n", names.namespace, "addr", "add", `${names.inside}/24`, "broadcast", names.broadcast, "dev", "lan0");
      ip("-n", names.namespace, "link", "set", "lan0", "up");
      ip("-n", names.namespace, "link", "set", "lo", "up");
      // Entering it takes more than making it (a mount namespace of its own).
      ip("netns", "exec", names.namespace, process.execPath, "-e", "");
      return names;
    } catch (failure) {
      lastFailure = failure;
      removeLink(names);
    }
  }
  throw lastFailure ?? new Error("no free 10.77.N.0/24 subnet");
}

/**
 * Makes `count` networks for the suites to borrow, each with its third
 * host's address already on it, and answers `{ directory, close() }`, or
 * null where namespaces cannot be made.
 */
export function makeLanPool(count) {
  if (namespacesUnavailable()) return null;
  const directory = mkdtempSync(path.join(os.tmpdir(), "tovrane-e2e-lan-"));
  const made = [];
  const close = () => {
    for (const names of made.splice(0)) removeLink(names);
    rmSync(directory, { recursive: true, force: true });
  };
  try {
    for (let index = 0; index < count; index += 1) {
      const names = makeLink();
      made.push(names);
      ip("addr", "add", `${names.impostor}/24`, "broadcast", names.broadcast, "dev", names.link);
      writeFileSync(path.join(directory, `${names.namespace}.json`), JSON.stringify(names));
    }
  } catch (failure) {
    close();
    console.log(`LAN suites make their own networks (no pool: ${String(failure.stderr || failure.message).trim()})`);
    return null;
  }
  return { directory, close };
}

/**
 * Borrows a free network of the runner's pool: its claim is a folder beside
 * it (making one that exists fails). Answers `{ names, giveBack() }` or null.
 */
function borrowPooled() {
  const directory = process.env.TOVRANE_E2E_LAN_POOL;
  if (!directory) return null;
  let entries;
  try {
    entries = readdirSync(directory).filter((name) => name.endsWith(".json"));
  } catch {
    return null;
  }
  for (const entry of entries) {
    const claim = path.join(directory, entry.replace(/\.json$/, ".claimed"));
    try {
      mkdirSync(claim);
    } catch {
      continue;
    }
    return {
      names: JSON.parse(readFileSync(path.join(directory, entry), "utf8")),
      giveBack: () => rmSync(claim, { recursive: true, force: true }),
    };
  }
  return null;
}

/** The forwarder inside the namespace: `open(request)` answers once it listens. */
function startInnerForwarder(namespace) {
  const child = spawn("ip", ["netns", "exec", namespace, process.execPath, FORWARDER], {
    stdio: ["pipe", "pipe", "inherit"],
  });
  const answers = readline.createInterface({ input: child.stdout });
  const waiting = [];
  answers.on("line", (line) => waiting.shift()?.(JSON.parse(line)));
  child.on("exit", () => {
    for (const resolve of waiting.splice(0)) resolve({ error: "the namespace's forwarder exited" });
  });
  return {
    pid: child.pid,
    open: async (request) => {
      const answer = await new Promise((resolve) => {
        waiting.push(resolve);
        child.stdin.write(`${JSON.stringify(request)}\n`);
      });
      if (answer.error) throw new Error(`forwarding inside ${namespace}: ${answer.error}`);
    },
    stop: () => {
      child.stdin.end();
      if (child.exitCode === null && child.signalCode === null) child.kill("SIGKILL");
    },
  };
}

/**
 * The network of one test file. `addresses[i]` is instance i's LAN address
 * (what the other sees as its host); `broadcast` with `sharePort` and
 * `collabPort` is where share and collaboration announcements go; `impostor()` answers the address of a
 * third host on the same network that a test may send from; `start(i, options)` starts instance i
 * as startFrontDoorForBrowser does (options as there, the LAN environment
 * added); `reach(i, port)` makes a service on this machine's 127.0.0.1:port
 * answer instance i at its own 127.0.0.1:port; `close()` ends it all.
 */
export async function openLanNetwork() {
  const unavailable = namespacesUnavailable();
  const pooled = unavailable ? null : borrowPooled();
  let names = pooled?.names;
  let why = unavailable;
  if (!unavailable && !names) {
    try {
      names = makeLink();
    } catch (failure) {
      why = `could not make a network namespace: ${String(failure.stderr || failure.message).trim()}`;
    }
  }
  // A borrowed network stays for the next suite; one made here goes with the run.
  const release = () => (pooled ? pooled.giveBack() : removeLink(names));
  const shared = await loopbackLanEnvironment();
  if (!names) {
    console.log(`LAN instances meet on the loopback (${why})`);
    return {
      kind: "loopback",
      addresses: ["127.0.0.1", "127.0.0.1"],
      broadcast: shared.TOVRANE_LAN_BROADCAST,
      sharePort: Number(shared.TOVRANE_LAN_SHARE_PORT),
      collabPort: Number(shared.TOVRANE_LAN_COLLAB_PORT),
      impostor: async () => "127.0.0.2",
      start: (_index, options = {}) =>
        startFrontDoorForBrowser({ ...options, environment: { ...shared, ...options.environment } }),
      reach: async () => {},
      close: async () => {},
    };
  }

  const ports = {
    TOVRANE_LAN_SHARE_PORT: shared.TOVRANE_LAN_SHARE_PORT,
    TOVRANE_LAN_COLLAB_PORT: shared.TOVRANE_LAN_COLLAB_PORT,
  };
  const servers = [];
  const doors = [];
  const inner = startInnerForwarder(names.namespace);
  // Whatever ends the run, the namespace and the processes inside go with it.
  const removeNow = () => {
    inner.stop();
    // Doors not stopped would outlive the run (those inside, their namespace too).
    for (const door of doors) {
      try {
        process.kill(door.pid, "SIGKILL");
      } catch {
        // Already ended.
      }
    }
    release();
  };
  const onExit = () => {
    try {
      removeNow();
    } catch {
      // Exiting anyway.
    }
  };
  // An interrupted run (Ctrl+C, a killed test file) removes them too.
  const onSignal = (signal) => {
    onExit();
    process.exit(signal === "SIGINT" ? 130 : 143);
  };
  process.once("exit", onExit);
  process.once("SIGINT", onSignal);
  process.once("SIGTERM", onSignal);

  /** Keeps a started door in `doors` until it is stopped. */
  const track = (started) => {
    if (started.skip) return started;
    const { door } = started;
    const stop = door.stop;
    doors.push(door);
    door.stop = async (signal) => {
      if (doors.includes(door)) doors.splice(doors.indexOf(door), 1);
      return stop(signal);
    };
    return started;
  };

  const environmentOf = (index) => ({
    ...ports,
    TOVRANE_LAN_INTERFACE: index === 0 ? names.outside : names.inside,
    TOVRANE_LAN_BROADCAST: names.broadcast,
  });

  let impostor = pooled ? names.impostor : "";
  return {
    kind: "namespace",
    namespace: names.namespace,
    addresses: [names.outside, names.inside],
    broadcast: names.broadcast,
    sharePort: Number(shared.TOVRANE_LAN_SHARE_PORT),
    collabPort: Number(shared.TOVRANE_LAN_COLLAB_PORT),
    /** A third host on the link, this side of it, for a test that plays another device. */
    async impostor() {
      if (!impostor) {
        impostor = names.impostor;
        ip("addr", "add", `${impostor}/24`, "broadcast", names.broadcast, "dev", names.link);
      }
      return impostor;
    },
    async start(index, options = {}) {
      const environment = { ...environmentOf(index), ...options.environment };
      if (index === 0) return track(await startFrontDoorForBrowser({ ...options, environment }));
      // The door inside listens on its loopback at a port held here first, so
      // the browser's host name and port are the door's own.
      const held = await forward({ listenHost: "127.0.0.1", listenPort: 0, targetHost: names.inside });
      servers.push(held);
      const port = /** @type {import("node:net").AddressInfo} */ (held.address()).port;
      await inner.open({ listenHost: names.inside, listenPort: port, targetHost: "127.0.0.1", targetPort: port });
      return track(
        await startFrontDoorForBrowser({
          ...options,
          environment,
          launcher: ["ip", "netns", "exec", names.namespace],
          port,
        }),
      );
    },
    async reach(index, port) {
      if (index === 0) return;
      servers.push(
        await forward({ listenHost: names.outside, listenPort: port, targetHost: "127.0.0.1", targetPort: port }),
      );
      await inner.open({ listenHost: "127.0.0.1", listenPort: port, targetHost: names.outside, targetPort: port });
    },
    async close() {
      for (const door of [...doors]) await door.stop();
      for (const server of servers) server.close();
      inner.stop();
      release();
      process.removeListener("exit", onExit);
      process.removeListener("SIGINT", onSignal);
      process.removeListener("SIGTERM", onSignal);
    },
  };
}
