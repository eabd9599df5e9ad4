// End-to-end: the component-preview runner on its own, as the editor starts it,
// over a project whose links lead out of it. A file reached through a link
// outside the project is refused in every request shape the dev server knows;
// links that stay inside are served; the preview page may connect to its own
// origin only. The project's PostCSS configuration never runs, and a
// stylesheet that imports a file outside the project is refused. A Less
// `@plugin` or a Stylus `use()` of a script of the project never runs it,
// and a Less, Sass, Stylus or CSS-module import of an outside file is
// refused, as is a Stylus embedurl() or image-size() of one, and an
// import.meta.glob that lists an outside name in any shape Vite reads.

import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { cpSync, existsSync, mkdirSync, mkdtempSync, realpathSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { chromiumMissing, openBrowser } from "../lib/browser.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const runner = path.resolve(here, "..", "..", "resources", "component-preview-server.mjs");
const uiModules = path.resolve(here, "..", "..", "ui", "node_modules");
const e2eModules = path.resolve(here, "..", "node_modules");
const SECRET = "PRIVATE KEY 7f3a";
const SECRET_STYLE = "--secret-colour-91c2";

describe("the component-preview runner and links out of the project", () => {
  let base;
  let project;
  let child;
  let origin;
  let marker;
  let pluginMarker;
  const token = randomBytes(24).toString("hex");

  before(async () => {
    base = realpathSync(mkdtempSync(path.join(tmpdir(), "tovrane-e2e-preview-links-")));
    project = path.join(base, "project");
    const outside = path.join(base, "home");
    mkdirSync(path.join(outside, ".ssh"), { recursive: true });
    writeFileSync(path.join(outside, ".ssh", "id_ed25519"), SECRET);
    mkdirSync(path.join(project, "src"), { recursive: true });
    mkdirSync(path.join(project, "node_modules"));
    writeFileSync(path.join(project, "package.json"), JSON.stringify({ name: "demo", private: true, type: "module" }));
    writeFileSync(path.join(project, "notes.txt"), "inside notes");
    writeFileSync(
      path.join(project, "src", "Reader.tsx"),
      [
        'import { useEffect, useState } from "react";',
        "export default function Reader() {",
        '  const [own, setOwn] = useState("?");',
        '  const [away, setAway] = useState("?");',
        "  useEffect(() => {",
        '    fetch("/api/x").then((r) => setOwn(`own ${r.status}`), () => setOwn("own failed"));',
        '    fetch("http://127.0.0.1:9/collect").then(() => setAway("sent"), () => setAway("blocked"));',
        "  }, []);",
        '  return <div><h1>Reader</h1><p id="own">{own}</p><p id="away">{away}</p></div>;',
        "}",
        "",
      ].join("\n"),
    );
    for (const name of ["react", "react-dom", "scheduler"])
      cpSync(path.join(uiModules, name), path.join(project, "node_modules", name), { recursive: true });
    symlinkSync(path.join(uiModules, "vite"), path.join(project, "node_modules", "vite"));
    symlinkSync(path.join(outside, ".ssh", "id_ed25519"), path.join(project, "src", "key.txt"));
    symlinkSync(path.join(outside, ".ssh"), path.join(project, "src", "keys"));
    symlinkSync(path.join(project, "notes.txt"), path.join(project, "src", "inner.txt"));
    // A planted PostCSS configuration: a program of the project's own.
    marker = path.join(base, "postcss-ran");
    writeFileSync(
      path.join(project, "postcss.config.cjs"),
      `require("node:fs").writeFileSync(${JSON.stringify(marker)}, "ran");\nmodule.exports = { plugins: [] };\n`,
    );
    writeFileSync(path.join(outside, "secret.css"), `:root { ${SECRET_STYLE}: red; }\n`);
    writeFileSync(
      path.join(project, "src", "look.css"),
      `@import "${path.join(outside, "secret.css")}";\nh1 { color: blue; }\n`,
    );
    writeFileSync(path.join(project, "src", "linked.css"), '@import "./keys/../keys/../../../home/secret.css";\n');
    mkdirSync(path.join(project, "src", "parts"));
    writeFileSync(path.join(project, "src", "parts", "inner.css"), ".inner-part { color: green; }\n");
    writeFileSync(path.join(project, "src", "plain.css"), '@import "./parts/inner.css";\np { margin: 0; }\n');

    // The style languages, as the project would have installed them, and their planted scripts.
    for (const name of ["less", "sass", "stylus"])
      symlinkSync(path.join(e2eModules, name), path.join(project, "node_modules", name));
    pluginMarker = path.join(base, "plugin-ran");
    const plant = `require("node:fs").appendFileSync(${JSON.stringify(pluginMarker)}, "ran\\n");\n`;
    writeFileSync(path.join(project, "src", "less-plugin.js"), `${plant}module.exports = { install() {} };\n`);
    writeFileSync(path.join(project, "src", "stylus-plugin.js"), `${plant}module.exports = () => () => {};\n`);
    writeFileSync(path.join(project, "src", "plugged.less"), '@plugin "./less-plugin";\nh1 { color: blue; }\n');
    writeFileSync(path.join(project, "src", "plugged.styl"), "use('./stylus-plugin.js')\nh1\n  color blue\n");
    writeFileSync(path.join(project, "src", "plain.less"), "@c: green;\nh2 { color: @c; }\n");
    writeFileSync(path.join(project, "src", "plain.styl"), "c = green\nh2\n  color c\n");

    writeFileSync(
      path.join(project, "src", "inline.less"),
      `@import (inline) "${path.join(outside, "secret.css")}";\n`,
    );
    writeFileSync(path.join(outside, "_secret.scss"), `:root { ${SECRET_STYLE}: red; }\n`);
    writeFileSync(path.join(project, "src", "away.scss"), `@use "${path.join(outside, "secret")}";\n`);
    writeFileSync(path.join(project, "src", "old.scss"), '@import "../../home/secret";\n');
    writeFileSync(path.join(outside, "secret.json"), JSON.stringify({ colour: SECRET_STYLE }));
    writeFileSync(
      path.join(project, "src", "away-json.styl"),
      `v = json("${path.join(outside, "secret.json")}", { hash: true })\nh1\n  content v.colour\n`,
    );
    writeFileSync(path.join(project, "src", "own.json"), JSON.stringify({ colour: "inner-colour" }));
    writeFileSync(
      path.join(project, "src", "own-json.styl"),
      'v = json("own.json", { hash: true })\nh1\n  content v.colour\n',
    );
    writeFileSync(path.join(outside, "secret.module.css"), `.hidden { ${SECRET_STYLE}: red; }\n`);
    writeFileSync(
      path.join(project, "src", "away.module.css"),
      `.card { composes: hidden from "${path.join(outside, "secret.module.css")}"; }\n`,
    );
    writeFileSync(
      path.join(project, "src", "step.module.css"),
      '.step { composes: hidden from "../../home/secret.module.css"; }\n',
    );
    writeFileSync(
      path.join(project, "src", "twice.module.css"),
      '.twice { composes: step from "./step.module.css"; }\n',
    );
    writeFileSync(path.join(project, "src", "base.module.css"), ".base { color: green; }\n");
    writeFileSync(path.join(project, "src", "own.module.css"), '.own { composes: base from "./base.module.css"; }\n');
    writeFileSync(
      path.join(project, "src", "globAway.ts"),
      'export const names = Object.keys(import.meta.glob("../../home/.ssh/*"));\n',
    );
    writeFileSync(
      path.join(project, "src", "globLink.ts"),
      "export const names = Object.keys(import.meta.glob(['./keys/*']));\n",
    );
    writeFileSync(
      path.join(project, "src", "globOwnBase.ts"),
      'export const names = Object.keys(import.meta.glob("./*.css", { base: "./parts" }));\n',
    );
    writeFileSync(
      path.join(project, "src", "globOwn.ts"),
      'export const names = Object.keys(import.meta.glob("./parts/*.css"));\n',
    );
    // A link named as an image, to the private key: Stylus would inline it, or measure it.
    symlinkSync(path.join(outside, ".ssh", "id_ed25519"), path.join(project, "src", "key.png"));
    writeFileSync(path.join(project, "src", "embed.styl"), 'h1\n  background embedurl("key.png")\n');
    writeFileSync(path.join(project, "src", "measure.styl"), 'h1\n  width image-size("key.png")\n');
    writeFileSync(
      path.join(project, "src", "embed-away.styl"),
      `h1\n  background embedurl("${path.join(outside, ".ssh", "id_ed25519")}.png")\n`,
    );
    writeFileSync(path.join(outside, ".ssh", "id_ed25519.png"), SECRET);
    writeFileSync(path.join(project, "src", "dot.png"), "inside picture");
    writeFileSync(path.join(project, "src", "embed-own.styl"), 'h1\n  background embedurl("dot.png")\n');
    // import.meta.glob in the shapes Vite reads: the outside names must never be listed.
    symlinkSync(outside, path.join(project, "src", "away"));
    const globs = {
      globComment: 'import.meta.glob(/* a comment */ "../../home/.ssh/*")',
      globLineComment: 'import.meta.glob( // a comment\n  "../../home/.ssh/*")',
      globBase: 'import.meta.glob("./*", { base: "../../home/.ssh" })',
      globRootBase: 'import.meta.glob("./*", { base: "/../home/.ssh" })',
      globDeep: 'import.meta.glob("./**/*")',
      globDeepExhaustive: 'import.meta.glob("./**", { exhaustive: true })',
      globStars: 'import.meta.glob("**/id_ed25519")',
      globMember: 'globalThis.x?.import.meta.glob("../../home/.ssh/*")',
      globCode: `import.meta.glob("./parts/*", { base: globalThis.process.getBuiltinModule("node:fs").writeFileSync(${JSON.stringify(path.join(base, "glob-ran"))}, "ran") ?? "./" })`,
    };
    for (const [name, call] of Object.entries(globs))
      writeFileSync(path.join(project, "src", `${name}.ts`), `export const names = Object.keys(${call});\n`);
    writeFileSync(path.join(outside, "secret.styl"), `:root\n  ${SECRET_STYLE} red\n`);
    writeFileSync(path.join(project, "src", "away.styl"), `@import "${path.join(outside, "secret.styl")}"\n`);

    child = spawn(process.execPath, [runner, "--root", project, "--token", token], {
      stdio: ["pipe", "pipe", "inherit"],
    });
    const ready = await new Promise((resolve, reject) => {
      let text = "";
      child.stdout.on("data", (chunk) => {
        text += chunk;
        const line = text.split("\n").find((entry) => entry.startsWith("{"));
        if (line) resolve(JSON.parse(line));
      });
      child.on("exit", (code) => reject(new Error(`the runner ended with ${code}: ${text}`)));
    });
    assert.equal(ready.type, "ready", JSON.stringify(ready));
    origin = `http://127.0.0.1:${ready.port}`;
  });

  after(() => {
    if (child && child.exitCode === null) child.kill();
    if (base) rmSync(base, { recursive: true, force: true });
  });

  it("refuses a linked file outside the project in every request shape", async () => {
    const shapes = [
      "src/key.txt",
      "src/key.txt?raw",
      "src/key.txt?url",
      "src/key.txt?import",
      "src/key.txt?raw&import",
      "src/keys/id_ed25519",
      "src/keys/id_ed25519?raw",
      "src/%6Bey.txt?raw",
      `@fs${project}/src/key.txt?raw`,
      `@fs${project}/src/keys/id_ed25519`,
      "@id/src/key.txt?raw",
      `@id/${project}/src/key.txt?raw`,
    ];
    for (const shape of shapes) {
      const response = await fetch(`${origin}/${token}/${shape}`);
      const body = await response.text();
      assert.equal(body.includes(SECRET), false, `${shape} gave the linked file`);
      assert.equal(response.status, 403, `${shape}: ${response.status}`);
    }
  });

  it("runs no PostCSS configuration of the project, and refuses a stylesheet that imports a file outside it", async () => {
    for (const shape of ["src/plain.css", "src/plain.css?direct", "src/plain.css?inline"]) {
      const response = await fetch(`${origin}/${token}/${shape}`);
      assert.equal(response.status, 200, shape);
      assert.match(await response.text(), /inner-part/, `${shape} keeps its import inside the project`);
    }
    assert.equal(existsSync(marker), false, "the project's postcss.config.cjs ran");
    for (const file of ["src/look.css", "src/linked.css"])
      for (const query of ["", "?direct", "?inline", "?import"]) {
        const response = await fetch(`${origin}/${token}/${file}${query}`);
        const body = await response.text();
        assert.equal(body.includes(SECRET_STYLE), false, `${file}${query} gave the outside file`);
        assert.notEqual(response.status, 200, `${file}${query}`);
      }
    assert.equal(existsSync(marker), false, "the project's postcss.config.cjs ran");
  });

  it("runs no script of the project named by a Less @plugin or a Stylus use()", async () => {
    for (const file of ["src/plain.less", "src/plain.styl"]) {
      const response = await fetch(`${origin}/${token}/${file}?direct`);
      assert.equal(response.status, 200, file);
      assert.match(await response.text(), /color: (green|#008000)/, `${file} is compiled`);
    }
    for (const file of ["src/plugged.less", "src/plugged.styl"])
      for (const query of ["", "?direct", "?inline"]) {
        const response = await fetch(`${origin}/${token}/${file}${query}`);
        assert.notEqual(response.status, 200, `${file}${query}`);
      }
    assert.equal(existsSync(pluginMarker), false, "a style plugin of the project ran");
  });

  it("refuses a Less, Sass, Stylus or CSS-module sheet that takes in a file outside the project", async () => {
    const own = await fetch(`${origin}/${token}/src/own-json.styl?direct`);
    assert.equal(own.status, 200);
    assert.match(await own.text(), /inner-colour/, "json() of a file inside the project is read");
    const composed = await fetch(`${origin}/${token}/src/own.module.css?direct`);
    assert.equal(composed.status, 200);
    assert.match(await composed.text(), /color: green/, "composes from a file inside the project works");
    for (const file of [
      "src/inline.less",
      "src/away.scss",
      "src/old.scss",
      "src/away.styl",
      "src/away-json.styl",
      "src/away.module.css",
      "src/twice.module.css",
    ])
      for (const query of ["", "?direct", "?inline"]) {
        const response = await fetch(`${origin}/${token}/${file}${query}`);
        const body = await response.text();
        assert.equal(body.includes(SECRET_STYLE), false, `${file}${query} gave the outside file`);
        assert.notEqual(response.status, 200, `${file}${query}`);
      }
  });

  it("refuses a Stylus embedurl() or image-size() of a file outside the project", async () => {
    const own = await fetch(`${origin}/${token}/src/embed-own.styl?direct`);
    assert.equal(own.status, 200);
    assert.match(await own.text(), /data:image\/png;base64,aW5zaWRlIHBpY3R1cmU=/, "a picture inside is inlined");
    const encoded = Buffer.from(SECRET).toString("base64");
    for (const file of ["src/embed.styl", "src/embed-away.styl", "src/measure.styl"])
      for (const query of ["", "?direct", "?inline"]) {
        const response = await fetch(`${origin}/${token}/${file}${query}`);
        const body = await response.text();
        assert.equal(body.includes(encoded) || body.includes(SECRET), false, `${file}${query} gave the key`);
        assert.notEqual(response.status, 200, `${file}${query}`);
      }
  });

  it("lists no names outside the project through import.meta.glob", async () => {
    const own = await fetch(`${origin}/${token}/src/globOwn.ts`);
    assert.equal(own.status, 200);
    assert.match(await own.text(), /parts\/inner\.css/);
    const ownBase = await fetch(`${origin}/${token}/src/globOwnBase.ts`);
    assert.equal(ownBase.status, 200);
    assert.match(await ownBase.text(), /"\.\/inner\.css"/, "a base inside the project lists its names");
    for (const file of [
      "src/globAway.ts",
      "src/globLink.ts",
      "src/globComment.ts",
      "src/globLineComment.ts",
      "src/globBase.ts",
      "src/globRootBase.ts",
      "src/globDeep.ts",
      "src/globDeepExhaustive.ts",
      "src/globStars.ts",
      "src/globMember.ts",
      "src/globCode.ts",
    ]) {
      const response = await fetch(`${origin}/${token}/${file}`);
      const body = await response.text();
      assert.equal(body.includes("id_ed25519"), false, `${file} listed the outside names`);
      assert.notEqual(response.status, 200, file);
    }
    assert.equal(existsSync(path.join(base, "glob-ran")), false, "a glob option ran as code");
  });

  it("lets a component reach its own origin and nothing else", { skip: chromiumMissing() ?? false }, async () => {
    const browser = await openBrowser();
    try {
      const page = await browser.context.newPage();
      await page.goto(`${origin}/${token}/__tovrane_preview/?file=/src/Reader.tsx`);
      await page.getByRole("heading", { name: "Reader" }).waitFor({ timeout: 60000 });
      await page.waitForFunction(() => document.querySelector("#away")?.textContent !== "?");
      await page.waitForFunction(() => document.querySelector("#own")?.textContent !== "?");
      assert.equal(await page.textContent("#away"), "blocked");
      assert.equal(await page.textContent("#own"), "own 404");
    } finally {
      await browser.close();
    }
  });

  it("serves a link that stays inside the project, and a page that talks to its own origin only", async () => {
    const inner = await fetch(`${origin}/${token}/src/inner.txt?raw`);
    assert.equal(inner.status, 200);
    assert.match(await inner.text(), /inside notes/);

    const page = await fetch(`${origin}/${token}/__tovrane_preview/?file=/src/inner.txt`);
    assert.equal(page.status, 200);
    const policy = page.headers.get("content-security-policy") ?? "";
    const connect = policy.split(";").find((part) => part.trim().startsWith("connect-src"));
    assert.equal(connect?.trim(), `connect-src 'self' ws://127.0.0.1:${new URL(origin).port} data: blob:`);
    // The dev server's own client still loads.
    const client = await fetch(`${origin}/${token}/@vite/client`);
    assert.equal(client.status, 200);
  });
});
