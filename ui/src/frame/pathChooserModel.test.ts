import { describe, expect, it } from "vitest";
import {
  type ChooserEntry,
  chosenFolder,
  completeTyped,
  createChooserModel,
  shownEntries,
  splitTyped,
} from "./pathChooserModel";

const folder = (path: string): ChooserEntry => ({ name: path.split("/").pop()!, path, isDirectory: true });
const file = (path: string): ChooserEntry => ({ name: path.split("/").pop()!, path, isDirectory: false });
const HOME = [
  folder("/home/ann/projects"),
  folder("/home/ann/Pictures"),
  folder("/home/ann/.config"),
  file("/home/ann/notes.txt"),
  folder("/home/ann/proj-two"),
];

describe("what a typed path lists and completes to", () => {
  it.each([
    ["/home/ann/pro", "/home/ann", "pro"],
    ["/home/ann/", "/home/ann", ""],
    ["/", "/", ""],
    ["/etc", "/", "etc"],
    ["relative", "", "relative"],
  ])("%s lists %s filtered by %s", (typed, listed, prefix) => {
    expect(splitTyped(typed)).toEqual({ folder: listed, prefix });
  });

  it.each([
    // typed, kind, names shown
    ["/home/ann/", "folder", ["Pictures", "proj-two", "projects"]],
    ["/home/ann/", "files", ["Pictures", "proj-two", "projects", "notes.txt"]],
    ["/home/ann/p", "folder", ["Pictures", "proj-two", "projects"]],
    ["/home/ann/.c", "folder", [".config"]],
    ["/home/ann/zz", "folder", []],
  ] as const)("%s (%s) shows %j", (typed, kind, names) => {
    expect(shownEntries(HOME, splitTyped(typed).prefix, kind).map((entry) => entry.name)).toEqual(names);
  });

  it.each([
    ["/home/ann/proj", "/home/ann/proj"],
    ["/home/ann/proje", "/home/ann/projects/"],
    ["/home/ann/Pi", "/home/ann/Pictures/"],
    ["/home/ann/pr", "/home/ann/proj"],
    ["/home/ann/zz", "/home/ann/zz"],
  ])("Tab on %s gives %s", (typed, completed) => {
    expect(completeTyped(typed, shownEntries(HOME, splitTyped(typed).prefix, "folder"))).toBe(completed);
  });

  it.each([
    ["/home/ann/projects/", "/home/ann/projects"],
    ["  /srv  ", "/srv"],
    ["/", "/"],
    ["projects", null],
    ["", null],
  ])("choosing %j answers %j", (typed, answer) => {
    expect(chosenFolder(typed)).toBe(answer);
  });
});

describe("the chooser's store", () => {
  const listing: Record<string, ChooserEntry[]> = {
    "/home/ann": HOME,
    "/home/ann/projects": [folder("/home/ann/projects/app"), file("/home/ann/projects/app.zip")],
  };
  const doors = {
    list: async (path: string) => {
      const entries = listing[path];
      if (!entries) throw new Error("Permission denied");
      return entries;
    },
    home: async () => "/home/ann",
  };
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("starts at home, completes, enters folders and answers the folder typed", async () => {
    const model = createChooserModel("folder", doors);
    await model.start();
    await settle();
    expect(model.getState()).toMatchObject({ typed: "/home/ann/", folder: "/home/ann" });
    model.type("/home/ann/proje");
    expect(model.complete()).toBe(true);
    await settle();
    expect(model.getState().typed).toBe("/home/ann/projects/");
    expect(model.getState().shown.map((entry) => entry.name)).toEqual(["app"]);
    model.move(1);
    model.open(model.getState().shown[model.getState().highlighted]!);
    expect(model.answer()).toEqual(["/home/ann/projects/app"]);
  });

  it("keeps a path typed before its start folder was known", async () => {
    const model = createChooserModel("folder", doors);
    const starting = model.start();
    model.type("/srv/data");
    await starting;
    await settle();
    expect(model.answer()).toEqual(["/srv/data"]);
  });

  it("says when a folder cannot be read, and still answers what is typed", async () => {
    const model = createChooserModel("folder", doors);
    await model.start("/root");
    await settle();
    expect(model.getState().error).toBe("Cannot read this folder: Permission denied");
    expect(model.answer()).toEqual(["/root"]);
  });

  it("ticks files in a chooser of files", async () => {
    const model = createChooserModel("files", doors);
    await model.start("/home/ann/projects");
    await settle();
    expect(model.answer()).toBeNull();
    model.open(file("/home/ann/projects/app.zip"));
    expect(model.answer()).toEqual(["/home/ann/projects/app.zip"]);
    model.open(file("/home/ann/projects/app.zip"));
    expect(model.answer()).toBeNull();
  });
});
