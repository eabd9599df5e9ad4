// For tests: the ledger's file doors over an in-memory tree of "/" paths, with
// switches that make one path's writes or removals fail.

import type { LedgerDoors } from "./rollbackLedger";

export class MemoryFiles {
  readonly files = new Map<string, string>();
  readonly folders = new Set<string>(["/"]);
  readonly failingWrites = new Set<string>();
  readonly failingRemovals = new Set<string>();
  readonly announced: { path: string; kind: string }[] = [];
  readonly outside = new Set<string>();

  constructor(private readonly dataFolder = "/data/change-ledger") {}

  write(path: string, text: string): void {
    this.addFolder(path.slice(0, path.lastIndexOf("/")));
    this.files.set(path, text);
  }

  private addFolder(path: string): void {
    for (let cut = path.indexOf("/", 1); ; cut = path.indexOf("/", cut + 1)) {
      this.folders.add(cut < 0 ? path : path.slice(0, cut));
      if (cut < 0) return;
    }
  }

  doors(): LedgerDoors {
    return {
      ledgerFolder: async () => {
        this.addFolder(this.dataFolder);
        return this.dataFolder;
      },
      exists: async (path) => this.files.has(path) || this.folders.has(path),
      readText: async (path) => {
        const text = this.files.get(path);
        if (text === undefined) throw new Error(`No such file: ${path}`);
        return text;
      },
      writeRecord: async (path, text) => this.checkedWrite(path, text),
      writeProjectFile: async (path, text) => this.checkedWrite(path, text),
      remove: async (path, recursive) => {
        if (this.failingRemovals.has(path)) throw new Error(`Permission denied: ${path}`);
        if (this.files.delete(path)) return;
        if (!recursive) throw new Error(`Not a file: ${path}`);
        for (const name of [...this.files.keys()]) if (name.startsWith(`${path}/`)) this.files.delete(name);
        for (const name of [...this.folders])
          if (name === path || name.startsWith(`${path}/`)) this.folders.delete(name);
      },
      listFolder: async (path) => {
        if (!this.folders.has(path)) throw new Error(`No such folder: ${path}`);
        const names = new Map<string, boolean>();
        const prefix = `${path}/`;
        for (const name of this.files.keys()) {
          if (name.startsWith(prefix) && !name.slice(prefix.length).includes("/"))
            names.set(name.slice(prefix.length), false);
        }
        for (const name of this.folders) {
          if (name.startsWith(prefix) && !name.slice(prefix.length).includes("/"))
            names.set(name.slice(prefix.length), true);
        }
        return [...names].map(([name, isDirectory]) => ({ name, isDirectory }));
      },
      createFolder: async (path) => this.addFolder(path),
      checkProjectPath: async (path) => {
        if (this.outside.has(path)) throw new Error("Agent workspace paths must stay inside the current project.");
        return path;
      },
      announce: (path, kind) => this.announced.push({ path, kind }),
    };
  }

  private checkedWrite(path: string, text: string): void {
    if (this.failingWrites.has(path)) throw new Error(`Disk full: ${path}`);
    if (!this.folders.has(path.slice(0, path.lastIndexOf("/")))) throw new Error(`No such folder for ${path}`);
    this.files.set(path, text);
  }
}
