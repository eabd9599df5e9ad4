import { describe, expect, it } from "vitest";
import { decidesProject, showsHome, type WindowProject } from "./project";

describe("the screen of a window while its start-up project is decided and opened", () => {
  it.each<[string, Partial<WindowProject>, "nothing" | "home" | "workspace"]>([
    ["asking for the launch project", { startup: "deciding" }, "nothing"],
    ["opening the start-up project", { startup: "opening" }, "workspace"],
    ["no start-up project", { startup: "done" }, "home"],
    ["a project open", { startup: "done", path: "/work/app" }, "workspace"],
    ["Welcome asked for while deciding", { startup: "deciding", homeRequested: true }, "home"],
    ["no controller", { startup: "done", controlled: false }, "workspace"],
  ])("%s", (_name, given, screen) => {
    const project: WindowProject = { path: null, startup: "done", controlled: true, homeRequested: false, ...given };
    const shown = decidesProject(project) ? "nothing" : showsHome(project) ? "home" : "workspace";
    expect(shown).toBe(screen);
  });
});
