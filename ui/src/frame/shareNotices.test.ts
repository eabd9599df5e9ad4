import { describe, expect, it } from "vitest";
import { safeBaseName } from "./notifications";
import { saveTransferFiles, shareErrorNotice, transferCopyText, transferNotice } from "./shareNotices";
import type { LanShareTransfer } from "../invoke/generated/contract";

const transfer = (fields: Partial<LanShareTransfer>): LanShareTransfer => ({
  id: "t1",
  senderId: "dev-a",
  senderName: "Alpha",
  title: "Shared from Tovrane",
  message: "",
  codeLanguage: null,
  files: [],
  createdAtMs: 1,
  ...fields,
});
const file = (name: string, bytes = [1, 2]) => ({ name, relativePath: name, size: bytes.length, bytes });

describe("share notices", () => {
  it.each([
    ["message and files", { message: "  see these  ", files: [file("a"), file("b")] }, "see these · 2 files"],
    ["one file only", { files: [file("a")] }, "1 file"],
    ["text only, cut to 120", { message: "x".repeat(130) }, "x".repeat(120)],
    ["neither: the title", { message: "   ", title: "Notes" }, "Notes"],
  ] as [string, Partial<LanShareTransfer>, string][])("%s", (_, fields, body) => {
    const notice = transferNotice(transfer(fields));
    expect(notice).toMatchObject({ id: "share-t1", kind: "share", title: "Share from Alpha", body });
    expect(notice.transfer?.files.map((entry) => entry.name)).toEqual(fields.files?.map((entry) => entry.name) ?? []);
  });

  it("turns an error into an error notice with a unique id", () => {
    const [one, two] = [shareErrorNotice("bind failed"), shareErrorNotice("bind failed")];
    expect(one).toMatchObject({ kind: "error", title: "Corvelle", body: "bind failed" });
    expect(one.id.startsWith("share-error-")).toBe(true);
    expect(one.id).not.toBe(two.id);
  });

  it("copies the title, the message and the file lines, leaving out empty parts", () => {
    const notice = transferNotice(transfer({ message: "hi", files: [file("a.txt", [1, 2, 3])] }));
    expect(transferCopyText(notice.transfer!)).toBe("Shared from Tovrane\n\nhi\n\na.txt (3 B)");
    expect(transferCopyText(transferNotice(transfer({ title: "T", message: "m" })).transfer!)).toBe("T\n\nm");
  });
});

describe("the safe save name", () => {
  it.each([
    ["report.pdf", "report.pdf"],
    ["../../x", "x"],
    ["..\\..\\x", "x"],
    ["dir/", "shared file"],
    ["...", "shared file"],
    ["name. . ", "name"],
    ["CON", "_CON"],
    ["nul.txt", "_nul.txt"],
    ["com1.log", "_com1.log"],
    ["console.txt", "console.txt"],
    ["tab\there\r\n.txt", "tabhere.txt"],
    ["a<b>c:d|e?*.md", "abcde.md"],
    ["y".repeat(300) + ".txt", "y".repeat(196) + ".txt"],
    // Three bytes each: a name the disk holds, the extension kept.
    ["漢".repeat(100) + ".txt", "漢".repeat(78) + ".txt"],
    ["😀".repeat(70), "😀".repeat(60)],
  ])("%j is saved as %j", (offered, name) => {
    expect(safeBaseName(offered)).toBe(name);
  });
});

describe("saving a received transfer", () => {
  function disk(present: string[], folder: string | null = "/home/u/Downloads/") {
    const files = new Map(present.map((path) => [path, [0]]));
    const doors = {
      pickFolder: () => Promise.resolve(folder),
      exists: (path: string) => Promise.resolve(files.has(path)),
      write: (path: string, bytes: number[]) => Promise.resolve(void files.set(path, bytes)),
    };
    return { files, doors };
  }

  it("writes nothing when the picker is cancelled", async () => {
    const { files, doors } = disk([], null);
    expect(await saveTransferFiles(transferNotice(transfer({ files: [file("a")] })).transfer!, doors)).toBeNull();
    expect(files.size).toBe(0);
  });

  it("keeps every file inside the chosen folder and never overwrites", async () => {
    const { files, doors } = disk(["/home/u/Downloads/x", "/home/u/Downloads/notes.txt"]);
    const sent = transfer({
      files: [file("../../x", [9]), file("notes.txt", [7]), file("NOTES.txt", [8]), file("/etc/passwd", [5])],
    });
    const written = await saveTransferFiles(transferNotice(sent).transfer!, doors);
    expect(written).toEqual([
      "/home/u/Downloads/x (1)",
      "/home/u/Downloads/notes (1).txt",
      "/home/u/Downloads/NOTES.txt",
      "/home/u/Downloads/passwd",
    ]);
    expect(files.get("/home/u/Downloads/x")).toEqual([0]);
    expect(files.get("/home/u/Downloads/x (1)")).toEqual([9]);
    expect(files.get("/home/u/Downloads/passwd")).toEqual([5]);
    expect([...files.keys()].every((path) => path.startsWith("/home/u/Downloads/"))).toBe(true);
  });

  it("writes the bytes that came, whatever size the sender declared", async () => {
    const { files, doors } = disk([]);
    const every = Array.from({ length: 256 }, (_, value) => value);
    const sent = transfer({ files: [{ ...file("all.bin", every), size: 9 }, file("empty", [])] });
    const notice = transferNotice(sent).transfer!;
    expect(notice.files.map(({ size }) => size)).toEqual([9, 0]);
    await saveTransferFiles(notice, doors);
    expect(files.get("/home/u/Downloads/all.bin")).toEqual(every);
    expect(files.get("/home/u/Downloads/empty")).toEqual([]);
  });

  it("uses the folder's own separator", async () => {
    const { doors } = disk([], "C:\\Users\\u\\");
    expect(await saveTransferFiles(transferNotice(transfer({ files: [file("a.txt")] })).transfer!, doors)).toEqual([
      "C:\\Users\\u\\a.txt",
    ]);
  });
});
