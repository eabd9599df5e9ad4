/* global TextDecoder, setTimeout */
// A stand-in for the desktop shell whose file and path services act on the
// real disk, for tests of stores that write files: the page's wrappers in
// services.ts send their usual requests and get the answers and error strings
// of the shell's file service. The application data folder is a new
// temporary folder. HTTP requests are answered by a test's own handler when
// it gives one. Other requests are recorded by the FakeShell beneath.

import { constants, promises as fs, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

import { CALL_ENTRY_NAMES } from "../invoke/bridge.ts";
import { FakeShell, removePageFunctions } from "./fakeShell.ts";

const utf8 = new TextDecoder("utf-8", { fatal: true });

function text(message, key) {
  const value = message[key];
  if (typeof value !== "string") throw `invalid args \`${key}\` for command \`fs.${message.cmd}\`: expected a string`;
  return value;
}

async function attempt(action, target, work) {
  try {
    return await work();
  } catch (cause) {
    throw `Failed to ${action} \`${target}\`: ${cause instanceof Error ? cause.message : String(cause)}`;
  }
}

const handlers = {
  "path.app_data_dir": async (_message, shell) => shell.appDataFolder,
  "fs.exists": async (message) =>
    fs.access(text(message, "path"), constants.F_OK).then(
      () => true,
      () => false,
    ),
  "fs.read_text_file": async (message) => {
    const target = text(message, "path");
    const bytes = await attempt("read", target, () => fs.readFile(target));
    try {
      return utf8.decode(bytes);
    } catch {
      throw `Failed to read \`${target}\`: stream did not contain valid UTF-8`;
    }
  },
  "fs.read_file": async (message) => {
    const target = text(message, "path");
    return Array.from(await attempt("read", target, () => fs.readFile(target)));
  },
  "fs.write_text_file": async (message) => {
    const target = text(message, "path");
    const write = message.append === true ? fs.appendFile : fs.writeFile;
    await attempt("write", target, () => write(target, text(message, "contents")));
    return null;
  },
  "fs.write_file": async (message) => {
    const target = text(message, "path");
    await attempt("write", target, () => fs.writeFile(target, Uint8Array.from(message.contents)));
    return null;
  },
  "fs.read_dir": async (message) => {
    const target = text(message, "path");
    const entries = await attempt("read", target, () => fs.readdir(target, { withFileTypes: true }));
    return entries.map((entry) => ({
      name: entry.name,
      path: path.join(target, entry.name),
      isDirectory: entry.isDirectory(),
      isFile: entry.isFile(),
      isSymlink: entry.isSymbolicLink(),
    }));
  },
  "fs.mkdir": async (message) => {
    const target = text(message, "path");
    await attempt("create", target, () => fs.mkdir(target, { recursive: message.recursive === true }));
    return null;
  },
  "fs.remove": async (message) => {
    const target = text(message, "path");
    await attempt("remove", target, async () => {
      const status = await fs.lstat(target);
      if (!status.isDirectory()) await fs.unlink(target);
      else if (message.recursive === true) await fs.rm(target, { recursive: true });
      else await fs.rmdir(target);
    });
    return null;
  },
  "fs.rename": async (message) => {
    const from = text(message, "oldPath");
    await attempt("rename", from, () => fs.rename(from, text(message, "newPath")));
    return null;
  },
  "fs.copy_file": async (message) => {
    const from = text(message, "fromPath");
    await attempt("copy", from, () => fs.copyFile(from, text(message, "toPath")));
    return null;
  },
  "fs.stat": async (message) => {
    const target = text(message, "path");
    const status = await attempt("stat", target, () => fs.lstat(target));
    return {
      isFile: status.isFile(),
      isDirectory: status.isDirectory(),
      isSymlink: status.isSymbolicLink(),
      size: status.size,
      mtime: Math.trunc(status.mtimeMs),
    };
  },
};

export class DiskShell {
  constructor() {
    this.root = mkdtempSync(path.join(tmpdir(), "tovrane-disk-shell-"));
    this.appDataFolder = path.join(this.root, "data");
    this.shell = new FakeShell();
    this.refusals = [];
    this.http = null;
    const recorder = globalThis[CALL_ENTRY_NAMES[0]];
    globalThis[CALL_ENTRY_NAMES[0]] = (message) => {
      recorder(message);
      if (message.__module === "fs" || message.__module === "path" || (message.__module === "http" && this.http))
        void this.answer(message);
    };
  }

  /** Removes the globals and the temporary folder. */
  dispose() {
    this.shell.uninstall();
    removePageFunctions();
    rmSync(this.root, { recursive: true, force: true });
  }

  /** Answers the HTTP service's requests with `handler` (message in, answer out; a thrown string is the error). */
  answerHttp(handler) {
    this.http = handler;
  }

  /** Makes matching requests fail with `error`; answers a function that lifts the refusal. */
  refuse(matches, error) {
    const refusal = { matches, error };
    this.refusals.push(refusal);
    return () => this.refusals.splice(this.refusals.indexOf(refusal), 1);
  }

  async answer(message) {
    const written = JSON.parse(JSON.stringify(message));
    const refusal = this.refusals.find((candidate) => candidate.matches(written));
    // Answers arrive later, as from the real shell.
    await new Promise((resolve) => setTimeout(resolve, 0));
    if (refusal) {
      this.shell.reject(written, refusal.error);
      return;
    }
    const handler = written.__module === "http" ? this.http : handlers[`${written.__module}.${written.cmd}`];
    try {
      if (!handler) throw `${written.__module}.${written.cmd} is not answered by the disk shell`;
      this.shell.resolve(written, await handler(written, this));
    } catch (error) {
      this.shell.reject(written, typeof error === "string" ? error : String(error));
    }
  }
}
