import { describe, expect, it } from "vitest";
import { templatePathProblem } from "../project";
import { fileNameProblem, finalFileName, FILE_TEMPLATES, templateLabel } from "./fileTemplates";
import { packageName, PROJECT_TYPES, projectTemplateFiles } from "./projectTemplates";

const manifestOf = (files: { path: string; content: string }[]) =>
  JSON.parse(files.find((file) => file.path === "package.json")!.content) as Record<string, unknown>;

describe("project templates", () => {
  // Every stack the form offers, with the files it writes.
  it.each([
    [
      "webapp",
      "Vite (React + TS)",
      ["package.json", "tsconfig.json", "vite.config.ts", "index.html", "src/main.tsx", "src/index.css", "src/App.tsx"],
    ],
    [
      "webapp",
      "Next.js (App Router + TS)",
      ["package.json", "next.config.mjs", "tsconfig.json", "src/app/layout.tsx", "src/app/page.tsx"],
    ],
    ["webapp", "Remix (React + Router)", ["package.json", "vite.config.ts", "app/root.tsx", "app/routes/_index.tsx"]],
    [
      "webapp",
      "Vite (Vue 3 + TS)",
      ["package.json", "vite.config.ts", "tsconfig.json", "index.html", "src/main.ts", "src/App.vue"],
    ],
    [
      "webapp",
      "SvelteKit (Svelte + TS)",
      ["package.json", "vite.config.ts", "svelte.config.js", "src/app.html", "src/routes/+page.svelte"],
    ],
    [
      "app",
      "Desktop Webview (C++ + React + TS)",
      [
        "package.json",
        "tsconfig.json",
        "vite.config.ts",
        "index.html",
        "src/main.tsx",
        "src/native.ts",
        "src/index.css",
        "src/App.tsx",
        "native/CMakeLists.txt",
        "native/main.cpp",
        ".gitignore",
        "README.md",
      ],
    ],
    [
      "app",
      "Electron App (Vite Starter)",
      ["package.json", "tsconfig.electron.json", "main.ts", "index.html", "src/main.tsx"],
    ],
    ["app", "React Native (Expo Sandbox)", ["package.json", "app.json", "App.tsx"]],
    [
      "website",
      "Tailwind Landing Page",
      ["package.json", "tailwind.config.js", "postcss.config.js", "index.html", "src/style.css"],
    ],
    [
      "website",
      "Astro (Static Blog)",
      ["package.json", "astro.config.mjs", "src/layouts/Layout.astro", "src/pages/index.astro"],
    ],
    [
      "website",
      "Docusaurus (Documentation)",
      ["package.json", "docusaurus.config.js", "sidebars.js", "docs/hello.md", "src/css/custom.css"],
    ],
    ["website", "Hugo/Gatsby Static Site", ["package.json", "gatsby-config.js", "src/pages/index.js"]],
    [
      "game",
      "Three.js (3D Orbit Box)",
      ["package.json", "tsconfig.json", "vite.config.ts", "index.html", "src/main.ts"],
    ],
    [
      "game",
      "Phaser.js (2D Side Scroller)",
      ["package.json", "tsconfig.json", "vite.config.ts", "index.html", "src/main.ts"],
    ],
    ["game", "Vanilla Canvas (Game Loop)", ["package.json", "index.html", "src/main.js"]],
    ["game", "Kaboom.js (Retro Platformer)", ["package.json", "index.html", "src/main.js"]],
  ])("%s / %s writes its starter files", (type, stack, paths) => {
    const files = projectTemplateFiles(type, stack, "Demo App");
    expect(files.map((file) => file.path)).toEqual(paths);
    for (const file of files) expect(templatePathProblem(file.path)).toBeNull();
    const manifest = manifestOf(files);
    expect(manifest.name).toBe("demo-app");
    expect(manifest.private).toBe(true);
    expect(manifest.version).toBe("0.1.0");
    expect(manifest.tovrane).toEqual({ type, framework: stack });
    expect(Object.keys(manifest.scripts as object).length).toBeGreaterThan(0);
    expect(files.find((file) => file.path === "package.json")!.content).toMatch(/^\{\n {2}"name"/);
    // The project's name shows somewhere in the starter.
    expect(files.some((file) => file.path !== "package.json" && file.content.includes("Demo App"))).toBe(true);
  });

  it("lists the stacks of every type and nothing for the empty folder", () => {
    expect(PROJECT_TYPES.map((type) => type.id)).toEqual(["empty", "webapp", "app", "website", "game"]);
    expect(projectTemplateFiles("empty", "", "x")).toEqual([]);
    for (const type of PROJECT_TYPES)
      for (const stack of type.stacks) expect(projectTemplateFiles(type.id, stack, "x")[0]!.path).toBe("package.json");
  });

  it("writes the scripts and dependencies of a stack as stated", () => {
    const vite = manifestOf(projectTemplateFiles("webapp", "Vite (React + TS)", "x"));
    expect(vite).toMatchObject({
      type: "module",
      scripts: { dev: "vite", build: "tsc && vite build", preview: "vite preview" },
      dependencies: { react: "^18.3.1", "react-dom": "^18.3.1" },
      devDependencies: { "@vitejs/plugin-react": "^4.3.1", typescript: "^5.2.2", vite: "^5.3.1" },
    });
    expect(Object.keys(vite)).toEqual([
      "name",
      "private",
      "version",
      "type",
      "scripts",
      "dependencies",
      "devDependencies",
      "tovrane",
    ]);
    const electron = manifestOf(projectTemplateFiles("app", "Electron App (Vite Starter)", "x"));
    expect(electron.main).toBe("dist-electron/main.js");
    expect(electron.type).toBeUndefined();
    const docs = manifestOf(projectTemplateFiles("website", "Docusaurus (Documentation)", "x"));
    expect(docs.scripts).toEqual({
      start: "docusaurus start",
      build: "docusaurus build",
      swizzle: "docusaurus swizzle",
      deploy: "docusaurus deploy",
    });
    const svelte = manifestOf(projectTemplateFiles("webapp", "SvelteKit (Svelte + TS)", "x"));
    expect(svelte.dependencies).toBeUndefined();
  });

  it("names the package and titles the page from the project name", () => {
    expect(packageName("My  Game\tTwo")).toBe("my-game-two");
    const files = projectTemplateFiles("game", "Phaser.js (2D Side Scroller)", "My Game");
    expect(manifestOf(files).name).toBe("my-game");
    expect(files.find((file) => file.path === "index.html")!.content).toContain("<title>My Game</title>");
  });

  it("keeps a name with markup or quotes from breaking the page or the script", () => {
    const files = projectTemplateFiles("webapp", "Vite (React + TS)", `<b>"Tom's"</b>`);
    expect(files.find((file) => file.path === "index.html")!.content).toContain(
      "<title>&lt;b&gt;&quot;Tom's&quot;&lt;/b&gt;</title>",
    );
    expect(files.find((file) => file.path === "src/App.tsx")!.content).toContain(`<h1>{"<b>\\"Tom's\\"</b>"}</h1>`);
  });

  it("writes the two fallback files for a stack it does not know", () => {
    const files = projectTemplateFiles("app", "Something Else", "Tool Kit");
    expect(files.map((file) => file.path)).toEqual(["package.json", "README.md"]);
    expect(Object.keys(manifestOf(files))).toEqual(["name", "version", "private", "tovrane", "dependencies"]);
    expect(manifestOf(files).dependencies).toEqual({});
    expect(files[1]!.content).toBe("# Tool Kit\n\nType: app\nFramework: Something Else\n\nGenerated by Tovrane AI.\n");
  });
});

describe("file templates", () => {
  it.each([
    ["notes.md", null],
    ["  spaced name  ", null],
    ["", "Enter a file name."],
    ["   ", "Enter a file name."],
    [".", "Use a file name, not a path."],
    ["..", "Use a file name, not a path."],
    ["../escape.txt", "Use a file name, not a path."],
    ["a/b.ts", "Use a file name, not a path."],
    ["a\\b.ts", "Use a file name, not a path."],
    ["/etc/passwd", "Use a file name, not a path."],
    ["C:evil.txt", "Use a file name, not a path."],
    ["line\nbreak.txt", "The name holds a control character."],
    ["nul\u0000.txt", "The name holds a control character."],
  ])("the name %j: %s", (name, problem) => {
    expect(fileNameProblem(name)).toBe(problem);
  });

  it("adds .txt only to a name without a dot, and labels the starters", () => {
    expect(finalFileName(" notes ")).toBe("notes.txt");
    expect(finalFileName("main.ts")).toBe("main.ts");
    expect(finalFileName(".env")).toBe(".env");
    expect(FILE_TEMPLATES.map((template) => [templateLabel(template.key), template.fileName])).toEqual([
      ["Javascript", "script.js"],
      ["Typescript", "script.ts"],
      ["React component", "Component.tsx"],
      ["Css", "styles.css"],
      ["Html", "index.html"],
      ["Markdown", "README.md"],
    ]);
  });
});
