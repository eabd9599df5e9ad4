// End-to-end: a terminal session of the real binary, driven through the
// shipped invoke layer on a page behind the web front door. The page listens
// to the output events, acknowledges each chunk as the terminal panel does,
// types an echo of a marker and sees the marker come back; another page (a
// window of its own) may not touch the session.

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, realpathSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { openBrowser } from "../lib/browser.mjs";
import { startFrontDoor, startFrontDoorForBrowser } from "../lib/frontDoor.mjs";
import { invokeFromPage, openInvokePage } from "../lib/invokePage.mjs";

const { door, skip } = await startFrontDoorForBrowser();

describe("terminal sessions through the web front door", () => {
  let browser;
  let folder;

  before(async () => {
    if (skip) return;
    browser = await openBrowser();
    folder = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-terminal-")));
  });

  after(async () => {
    await browser?.close();
    await door.stop?.();
    if (folder) rmSync(folder, { recursive: true, force: true });
  });

  it("echoes a typed marker back as acknowledged output events", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    const other = await openInvokePage(browser, door);
    try {
      const seen = await page.evaluate(async (folder) => {
        const layer = window.tovraneInvokeLayer;
        const id = "e2e-terminal";
        const marker = "marker-e2e-42";
        let text = "";
        const sequences = [];
        let resolveSeen;
        const markerSeen = new Promise((resolve) => (resolveSeen = resolve));
        const unlisten = await layer.onTerminalRawOutput((chunk) => {
          if (chunk.id !== id) return;
          sequences.push(chunk.sequence);
          text += chunk.data;
          void layer.acknowledgeTerminalOutput(id, chunk.sequence);
          // The typed line splits the marker with quotes; only the shell's
          // output holds it whole.
          if (text.includes(`${marker}\r\n`)) resolveSeen();
        });
        const created = await layer.createTerminal(id, folder, 24, 80);
        const listed = await layer.listTerminals();
        await layer.writeToTerminal(id, `echo marker-"e2e"-$((40+2))\n`);
        const timeout = new Promise((_, reject) => setTimeout(() => reject(new Error(`no marker in ${text}`)), 20000));
        await Promise.race([markerSeen, timeout]);
        unlisten();
        return { created, listed, sequences };
      }, folder);
      assert.equal(seen.created, "e2e-terminal");
      assert.deepEqual(seen.listed, [{ id: "e2e-terminal" }]);
      assert.deepEqual(
        seen.sequences,
        seen.sequences.map((_, index) => index + 1),
      );

      const foreign = await invokeFromPage(other, "write_to_terminal", { id: "e2e-terminal", data: "x" });
      assert.deepEqual(foreign, { ok: false, value: "Terminal belongs to another window" });
      assert.deepEqual((await invokeFromPage(other, "list_terminals", {})).value, []);

      assert.deepEqual(await invokeFromPage(page, "close_terminal", { id: "e2e-terminal" }), { ok: true, value: null });
      assert.deepEqual((await invokeFromPage(page, "list_terminals", {})).value, []);
    } finally {
      await page.close();
      await other.close();
    }
  });

  it("holds a flood with nothing acknowledged at 4 chunks of 32768 bytes together", { skip }, async () => {
    const page = await openInvokePage(browser, door);
    try {
      const seen = await page.evaluate(async (folder) => {
        const layer = window.tovraneInvokeLayer;
        const id = "e2e-flood";
        const chunks = [];
        let wanted = 0;
        /** @type {(value?: unknown) => void} */
        let reached = () => {};
        const unlisten = await layer.onTerminalRawOutput((chunk) => {
          if (chunk.id !== id) return;
          chunks.push({ sequence: chunk.sequence, bytes: new TextEncoder().encode(chunk.data).length });
          if (chunks.length >= wanted) reached();
        });
        const count = (n) =>
          new Promise((resolve, reject) => {
            wanted = n;
            reached = resolve;
            if (chunks.length >= n) resolve(undefined);
            setTimeout(() => reject(new Error(`only ${chunks.length} chunks`)), 20000);
          });
        await layer.createTerminal(id, folder, 24, 80);
        // Many windows' worth; the prompt and the echo come first.
        await layer.writeToTerminal(id, "head -c 1000000 /dev/zero | tr '\\0' x\n");
        await count(4);
        // Nothing to wait for: the reader must stop, so give it the time to send more.
        await new Promise((resolve) => setTimeout(resolve, 500));
        const held = chunks.slice();
        await layer.acknowledgeTerminalOutput(id, held[0].sequence);
        await count(5);
        await new Promise((resolve) => setTimeout(resolve, 300));
        const afterOne = chunks.length;
        unlisten();
        await layer.closeTerminal(id);
        return { held, afterOne };
      }, folder);
      assert.deepEqual(
        seen.held.map((chunk) => chunk.sequence),
        [1, 2, 3, 4],
      );
      assert.ok(
        seen.held.every((chunk) => chunk.bytes <= 8192),
        JSON.stringify(seen.held),
      );
      assert.ok(seen.held.reduce((sum, chunk) => sum + chunk.bytes, 0) <= 32768);
      assert.equal(seen.afterOne, 5);
    } finally {
      await page.close();
    }
  });

  // A closed terminal hangs the program up: the same end as a request to stop.
  for (const signal of /** @type {const} */ (["SIGTERM", "SIGHUP"])) {
    it(`ends programs that ignore the hang-up before the program exits on ${signal}`, { skip }, async () => {
      const own = await startFrontDoor();
      /** A process that is gone or only waits to be reaped. */
      const running = (pid) => {
        const stat = `/proc/${pid}/stat`;
        if (!existsSync(stat)) return false;
        try {
          const text = readFileSync(stat, "utf8");
          return text.slice(text.lastIndexOf(")") + 2)[0] !== "Z";
        } catch {
          return false;
        }
      };
      try {
        const page = await openInvokePage(browser, own);
        // A nohup job in one terminal, a server that ignores the hang-up in
        // the foreground of another; each says its process id.
        const pids = await page.evaluate(async (folder) => {
          const layer = window.tovraneInvokeLayer;
          const texts = { bg: "", fg: "" };
          const found = {};
          let resolveAll;
          const all = new Promise((resolve) => (resolveAll = resolve));
          const unlisten = await layer.onTerminalRawOutput((chunk) => {
            if (!(chunk.id in texts)) return;
            texts[chunk.id] += chunk.data;
            void layer.acknowledgeTerminalOutput(chunk.id, chunk.sequence);
            const match = new RegExp(`${chunk.id}-(\\d+)\r\n`).exec(texts[chunk.id]);
            if (match) found[chunk.id] = Number(match[1]);
            if (found.bg && found.fg) resolveAll();
          });
          await layer.createTerminal("bg", folder, 24, 80);
          await layer.createTerminal("fg", folder, 24, 80);
          await layer.writeToTerminal("bg", "nohup sleep 1000 >/dev/null 2>&1 & echo bg-$!\n");
          await layer.writeToTerminal("fg", `sh -c 'trap "" HUP; echo fg-$$; exec sleep 1000'\n`);
          const timeout = new Promise((_, reject) =>
            setTimeout(() => reject(new Error(`no process ids in ${JSON.stringify(texts)}`)), 20000),
          );
          await Promise.race([all, timeout]);
          unlisten();
          return found;
        }, folder);
        assert.ok(running(pids.bg) && running(pids.fg), JSON.stringify(pids));
        await page.close();
        // Its exit hooks ran: it ended by itself, not by the signal.
        assert.deepEqual(await own.stop(signal), { code: 0, signal: null });
        assert.deepEqual(
          { bg: running(pids.bg), fg: running(pids.fg) },
          { bg: false, fg: false },
          "a program started in a terminal outlived the application",
        );
      } finally {
        await own.stop();
      }
    });
  }
});
