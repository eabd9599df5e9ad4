// @vitest-environment node
import { afterAll, describe, expect, it } from "vitest";
import {
  buildPosixWrapper,
  cleanCommandOutput,
  createRunMarkers,
  DisplayFilter,
  endsAtPrompt,
  exitCodeOf,
  folderOf,
  hasStartMarkerLine,
  isDevServerCommand,
  leadingCdFolder,
  normalizeForDuplicate,
  showsDevServerReady,
  type RunMarkers,
} from "./agentCommandText";
import recorded from "./agentRuns.fixture.json";
import { availableShells, hasScript, makeFolder, runLine, runTyped } from "./shellRunner.mjs";

// Raw output of real interactive shells in a pseudo-terminal, each sent the wrapper of its command.
const markers = recorded.markers as RunMarkers;
const run = (name: string) => recorded.runs.find((entry) => entry.name === name)!;

describe("reading recorded shell output", () => {
  it.each([
    {
      name: "exit code and stderr",
      code: 2,
      folder: "/tmp/tt/proj",
      output: "hello\nls: cannot access '/nonexistent-folder': No such file or directory",
    },
    { name: "cd into a sub-folder", code: 3, folder: "/tmp/tt/proj/sub", output: "/tmp/tt/proj/sub" },
    { name: "interrupted", code: 130, folder: "/tmp/tt/proj", output: "before" },
  ])("$name", ({ name, code, folder, output }) => {
    const { raw, command } = run(name);
    expect(hasStartMarkerLine(raw, markers)).toBe(true);
    expect(exitCodeOf(raw, markers)).toBe(code);
    expect(folderOf(raw, markers)).toBe(folder);
    expect(cleanCommandOutput(raw, command, markers)).toBe(output);
  });

  it("finds nothing before the shell printed the markers: the echoed line holds none of them whole", () => {
    const { raw } = run("exit code and stderr");
    const echo = raw.slice(0, raw.indexOf(markers.start));
    expect(hasStartMarkerLine(echo, markers)).toBe(false);
    expect(exitCodeOf(echo, markers)).toBeNull();
    expect(folderOf(echo, markers)).toBeNull();
    expect(echo).not.toContain(markers.done);
  });
});

describe("the display filter", () => {
  const shownOf = (raw: string, size: number) => {
    const filter = new DisplayFilter();
    filter.arm(markers);
    let shown = "";
    for (let at = 0; at < raw.length; at += size) shown += filter.filter(raw.slice(at, at + size));
    return shown;
  };

  it.each([1, 3, 7, 64, 100_000])("hides the wrapper and every marker in slices of %i characters", (size) => {
    for (const { raw } of recorded.runs) {
      const shown = shownOf(raw, size);
      expect(shown).not.toMatch(/TOVRANE|CMD_DONE|eval|printf|__tovrane_status|iiiiii/);
      expect(shown).toMatch(/\$ $/);
    }
    expect(shownOf(run("exit code and stderr").raw, size)).toContain("hello\r\nls: cannot access");
  });

  it("stops holding after 5000 characters without the start marker, and passes text through when not armed", () => {
    const filter = new DisplayFilter();
    filter.arm(markers);
    expect(filter.filter("x".repeat(4000))).toBe("");
    expect(filter.filter("y".repeat(1500))).toBe("x".repeat(4000) + "y".repeat(1500));
    expect(new DisplayFilter().filter("plain\r\n")).toBe("plain\r\n");
  });
});

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

describe("the wrapper in real shells", () => {
  const { folder, remove } = makeFolder(["sub dir"]);
  afterAll(remove);
  const shells = availableShells();

  it.each([
    { command: "echo hello", code: 0, output: "hello", where: "" },
    { command: "false | true", code: 1, output: "", where: "" },
    { command: "printf '%s\\n' \"it's\" 'a\\b'\necho $((6*7))", code: 0, output: "it's\na\\b\n42", where: "" },
    { command: "cd 'sub dir' && pwd; exit 4", code: 4, output: `${folder}/sub dir`, where: "/sub dir" },
    { command: "echo 'tab\there'", code: 0, output: "tab\there", where: "" },
  ])("$command", ({ command, code, output, where }) => {
    expect(shells.length).toBeGreaterThan(0);
    for (const shell of shells) {
      const runMarkers = createRunMarkers(Date.now());
      const line = buildPosixWrapper(command, runMarkers, folder);
      expect(line.startsWith(" eval ")).toBe(true);
      const result = runLine(shell, line);
      const raw = result.stdout + result.stderr;
      expect(exitCodeOf(raw, runMarkers), shell).toBe(code);
      expect(folderOf(raw, runMarkers), shell).toBe(folder + where);
      expect(cleanCommandOutput(result.stdout, command, runMarkers), shell).toBe(output);
    }
  });

  it("sends a long command whole through a terminal in line mode, every line under its 4095-byte limit", () => {
    // Quotes, a backslash, astral characters on piece edges and 12 KB in all.
    const payload = `it's "a\\b" ${"é😀'".repeat(700)}${"x".repeat(9000)}`;
    const command = `printf '%s' ${JSON.stringify(payload).replace(/\$/g, "\\$")} | wc -c`;
    const runMarkers = createRunMarkers(Date.now());
    const line = buildPosixWrapper(command, runMarkers, folder);
    const lines = line.split("\n");
    expect(lines.length).toBeGreaterThan(1);
    for (const piece of lines) expect(utf8Length(piece)).toBeLessThan(4095);
    expect(buildPosixWrapper("echo short", runMarkers)).not.toContain("\n");
    const bytes = String(utf8Length(payload));
    for (const shell of shells) {
      const direct = runLine(shell, line);
      expect(cleanCommandOutput(direct.stdout, command, runMarkers), shell).toBe(bytes);
      if (!hasScript()) continue;
      const typed = runTyped(shell, line);
      expect(exitCodeOf(typed.stdout, runMarkers), shell).toBe(0);
      expect(typed.stdout, shell).toMatch(new RegExp(`\\n${bytes}\\r?\\n`));
    }
  });

  it("reports a folder that cannot be entered with a failing code and the folder it stayed in", () => {
    for (const shell of shells) {
      const runMarkers = createRunMarkers(Date.now());
      const result = runLine(shell, buildPosixWrapper("echo never", runMarkers, `${folder}/missing`), folder);
      expect(exitCodeOf(result.stdout, runMarkers)).not.toBe(0);
      expect(folderOf(result.stdout, runMarkers)).toBe(folder);
      expect(result.stdout).not.toContain("never");
    }
  });
});

describe("command and output rules", () => {
  it.each([
    ["npm run dev", true],
    ["pnpm dev", true],
    ["yarn start", true],
    ["bun run watch", true],
    ["npx vite dev", true],
    ["next start", true],
    ["npm install", false],
    ["npm run build", false],
    ["devtool serve", false],
  ])("development server command %s: %s", (command, expected) => {
    expect(isDevServerCommand(command)).toBe(expected);
  });

  it.each([
    ["  ➜  Local:   http://localhost:5173/", true],
    ["ready on http://127.0.0.1:3000", true],
    ["listening at http://192.168.1.4:8080/app", true],
    ["Network: http://10.0.0.2:80", true],
    ["press h to show help", true],
    ["Metro waiting on exp://...", true],
    ["see https://example.com/docs", false],
    ["compiled 3 files", false],
  ])("ready output %s: %s", (output, expected) => {
    expect(showsDevServerReady(output)).toBe(expected);
  });

  it.each([
    ["user@host:~/p$ ls\r\na b\r\nuser@host:~/p$ ", "ls", true],
    ["$ make\r\nbuilding...\r\n", "make", false],
    ['% echo "a\r\ndquote> ', 'echo "a', false],
    ["C:\\work> dir\r\nfile\r\nC:\\work> ", "dir", true],
    ["root@box:/# apt update\r\nHit:1 ...\r\nroot@box:/# ", "apt update", true],
  ])("prompt after %j", (displayed, command, expected) => {
    expect(endsAtPrompt(displayed, command)).toBe(expected);
  });

  it("compares duplicates without white space, case or a leading cd, and reads a leading cd's folder", () => {
    expect(normalizeForDuplicate("cd web &&  NPM   test ")).toBe("npm test");
    expect(normalizeForDuplicate('cd "my app" && npm test')).toBe("npm test");
    expect(leadingCdFolder("cd sub && make")).toBe("sub");
    expect(leadingCdFolder("cd 'a b'; ls")).toBe("a b");
    expect(leadingCdFolder("make && cd sub")).toBeNull();
  });
});
