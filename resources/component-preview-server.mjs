#!/usr/bin/env node
// The component-preview runner: serves one project's React components in
// isolation through the project's own Vite, on the loopback address only.
//
//   node component-preview-server.mjs --root <project folder> --token <48 hex digits>
//
// Standard output carries one JSON line: {"type":"ready","port",...} or
// {"type":"error","code","message"}. Every address lives below "/<token>/",
// so only the one who started the runner can reach it; the endpoints below
// "/<token>/__tovrane/" also want the token in the "x-tovrane-token" header.
// Vite serves files of the project folder and nothing outside it, and runs
// none of the project's configuration (its own or PostCSS's) nor a script
// its styles name (a Less @plugin, a Stylus use()); a style sheet that takes
// in a file outside the project (a Stylus embedurl() or image-size() too), and a
// glob that lists a name outside it, fail.
import { createHash, timingSafeEqual } from "node:crypto";
import {
  existsSync,
  fstatSync,
  lstatSync,
  readFileSync,
  readdirSync,
  realpathSync,
  renameSync,
  statSync,
  writeFileSync,
} from "node:fs";
import http from "node:http";
import { createRequire } from "node:module";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const bootFile = path.join(here, "component-preview", "boot.js");
const MOCKS_FILE = "tovrane.mocks.json";
const SETUP_NAMES = ["tovrane.preview.tsx", "tovrane.preview.jsx", "tovrane.preview.ts", "tovrane.preview.js"];
const SKIPPED = new Set(["node_modules", ".git", "dist", "build", ".next", "out", "coverage", ".vite"]);
const SOURCE = /\.(jsx?|tsx?|mjs|cjs)$/;
const PING_LIMIT_MS = 150_000;

function say(line) {
  process.stdout.write(`${JSON.stringify(line)}\n`);
}

function fail(code, message) {
  say({ type: "error", code, message });
  process.exit(1);
}

function readArguments(argv) {
  const out = {};
  for (let index = 0; index < argv.length; index += 1) {
    if (argv[index] === "--root") out.root = argv[++index];
    else if (argv[index] === "--token") out.token = argv[++index];
  }
  return out;
}

const args = readArguments(process.argv.slice(2));
if (typeof args.token !== "string" || !/^[0-9a-f]{48}$/.test(args.token)) {
  fail("BAD_ARGUMENTS", "The preview runner needs --token with 48 lower-case hex digits.");
}
let root;
try {
  root = realpathSync(args.root ?? "");
  if (!statSync(root).isDirectory()) throw new Error("not a folder");
} catch {
  fail("BAD_ARGUMENTS", `The preview root is not a folder: ${args.root ?? "(none)"}`);
}
const token = args.token;
const base = `/${token}/`;
const tokenBytes = createHash("sha256").update(token).digest();

/** The same file path form Vite uses for module ids. */
const slash = (file) => file.replace(/\\/g, "/");
const samePathText = (a, b) => (process.platform === "win32" ? a.toLowerCase() === b.toLowerCase() : a === b);

/** A path of the project folder in real form, or null when it lies outside. */
function insideRoot(candidate) {
  if (typeof candidate !== "string" || candidate === "" || candidate.includes("\0")) return null;
  const absolute = path.resolve(root, candidate);
  let real;
  try {
    real = realpathSync(absolute);
  } catch {
    try {
      real = path.join(realpathSync(path.dirname(absolute)), path.basename(absolute));
    } catch {
      return null;
    }
  }
  const below = path.relative(root, real);
  if (below === "" || below.startsWith("..") || path.isAbsolute(below)) return null;
  return real;
}

/** Whether the real path `real` is `folder` (a real path) or lies inside it. */
function realInside(real, folder) {
  const below = path.relative(folder, real);
  return below === "" || (!below.startsWith("..") && !path.isAbsolute(below));
}

// Vite's own client files are served from its package, which may be linked from elsewhere.
let viteHome = null;

/**
 * Whether a module id or file names an existing file whose real path lies outside the
 * project (Vite's own package aside). Virtual ids and names that do not exist are not files.
 */
function outsideProject(id) {
  if (typeof id !== "string" || id.startsWith("\0")) return false;
  const file = id.split("?")[0];
  if (!path.isAbsolute(file)) return false;
  try {
    lstatSync(file);
  } catch {
    return false;
  }
  let real;
  try {
    real = realpathSync(file);
  } catch {
    return true;
  }
  return !realInside(real, root) && !(viteHome && realInside(real, viteHome));
}

class OutsideProject extends Error {}
const refuseOutside = (id) => {
  throw new OutsideProject(`${slash(id.split("?")[0])} lies outside the project.`);
};

// --- The project's Vite --------------------------------------------------

const projectRequire = createRequire(path.join(root, "__tovrane_preview__.js"));
function projectModule(name) {
  try {
    return projectRequire.resolve(name);
  } catch {
    return null;
  }
}

const viteEntry = projectModule("vite");
if (!viteEntry) {
  fail("NO_VITE", "This project has no Vite to preview with. Install vite and @vitejs/plugin-react in the project.");
}
let vitePackage;
try {
  vitePackage = JSON.parse(readFileSync(projectModule("vite/package.json"), "utf8"));
} catch {
  vitePackage = { version: "0" };
}
const viteMajor = Number.parseInt(String(vitePackage.version).split(".")[0], 10) || 0;
try {
  viteHome = realpathSync(path.dirname(projectModule("vite/package.json") ?? viteEntry));
} catch {
  viteHome = null;
}
let vite;
try {
  vite = await import(pathToFileURL(viteEntry).href);
} catch (failure) {
  fail("START_FAILED", `Could not load the project's Vite:\n${failure?.stack ?? failure}`);
}
if (!projectModule("react") || !projectModule("react-dom/client")) {
  fail("NO_REACT", "This project has no react and react-dom to render components with.");
}
let reactPlugin = null;
const reactPluginEntry = projectModule("@vitejs/plugin-react");
if (reactPluginEntry) {
  try {
    const loaded = await import(pathToFileURL(reactPluginEntry).href);
    reactPlugin = loaded.default ?? loaded;
  } catch {
    reactPlugin = null;
  }
}

// --- Files the runner keeps in the project -------------------------------

const mocksPath = path.join(root, MOCKS_FILE);
function readMocks() {
  try {
    const parsed = JSON.parse(readFileSync(mocksPath, "utf8"));
    return parsed && typeof parsed === "object" && !Array.isArray(parsed) ? parsed : {};
  } catch {
    return {};
  }
}

function writeAtomically(file, text) {
  const temporary = `${file}.${process.pid}.tmp`;
  writeFileSync(temporary, text);
  renameSync(temporary, file);
}

const setupFile = () => SETUP_NAMES.map((name) => path.join(root, name)).find((file) => existsSync(file)) ?? null;

/** Source files of the project, skipping dependencies and outputs, at most `limit`. */
function sourceFiles(limit = 4000) {
  const out = [];
  const walk = (folder, depth) => {
    if (out.length >= limit || depth > 12) return;
    let entries;
    try {
      entries = readdirSync(folder, { withFileTypes: true });
    } catch {
      return;
    }
    for (const entry of entries) {
      if (out.length >= limit) return;
      if (entry.name.startsWith(".") || SKIPPED.has(entry.name)) continue;
      const full = path.join(folder, entry.name);
      if (entry.isDirectory()) walk(full, depth + 1);
      else if (entry.isFile() && SOURCE.test(entry.name)) out.push(full);
    }
  };
  walk(root, 0);
  return out;
}

function readSmall(file) {
  try {
    return statSync(file).size <= 512 * 1024 ? readFileSync(file, "utf8") : "";
  } catch {
    return "";
  }
}

// --- Unsaved editor text -------------------------------------------------

const overrides = new Map();

// --- Vite ----------------------------------------------------------------

const BOOT = "\0tovrane-preview-boot";
const ENTRY = "\0tovrane-preview-entry";
const MOCKS = "\0tovrane-preview-mocks";
const SETUP = "\0tovrane-preview-setup";

function variantsFileOf(file) {
  const stem = file.replace(/\.(jsx|tsx)$/, "");
  return (
    [".preview.tsx", ".preview.jsx"].map((ending) => stem + ending).find((candidate) => existsSync(candidate)) ?? null
  );
}

const STYLE = /\.(less|sass|scss|styl|stylus)$/;

// Vite expands an `import.meta.glob` call into the names of the files it matches, so the
// call is read here as Vite reads it (its own parser, its call pattern, the `base` option)
// and refused when it starts outside the project or lists a file whose real path lies
// outside (a link inside the project to an outside folder). Vite evaluates the options
// object as code: only plain values pass.
const GLOB_CALL = /\bimport\.meta\.glob(?:<\w+>)?\s*\(/g;
const GLOB_MAGIC = /[*?[\]{}()!+@]/;
const parseModule = vite.parseAstAsync ?? vite.parseAst ?? null;
const viteRequire = viteHome ? createRequire(path.join(viteHome, "package.json")) : null;
const listGlob = (() => {
  for (const [name, list] of [
    ["tinyglobby", (module) => module.globSync],
    ["fast-glob", (module) => module.sync],
  ]) {
    try {
      const lister = list(viteRequire(name));
      if (typeof lister === "function") return lister;
    } catch {
      // The next one, as Vite's major version has it.
    }
  }
  return null;
})();

const NOT_PLAIN = "The preview takes import.meta.glob options written as plain values only.";

/** The value of a plain literal node (strings, numbers, booleans, null, nested objects); throws otherwise. */
function plainValue(node) {
  if (node?.type === "Literal" && !node.regex) return node.value;
  if (node?.type === "TemplateLiteral" && node.expressions.length === 0) return node.quasis[0].value.cooked;
  if (node?.type !== "ObjectExpression") throw new Error(NOT_PLAIN);
  const out = {};
  for (const property of node.properties) {
    const key = property.key?.type === "Identifier" ? property.key.name : property.key?.value;
    const plain = property.type === "Property" && property.kind === "init" && !property.computed && !property.method;
    if (!plain || property.shorthand || (typeof key !== "string" && typeof key !== "number"))
      throw new Error(NOT_PLAIN);
    out[key] = plainValue(property.value);
  }
  return out;
}

/** The patterns of a glob call's first argument, or null when Vite would refuse them itself. */
function globPatterns(node) {
  const one = (element) =>
    element?.type === "Literal" && typeof element.value === "string"
      ? element.value
      : element?.type === "TemplateLiteral" && element.expressions.length === 0
        ? element.quasis[0].value.raw
        : null;
  if (node?.type !== "ArrayExpression") {
    const single = one(node);
    return single === null ? null : [single];
  }
  const out = node.elements.filter(Boolean).map(one);
  return out.includes(null) ? null : out;
}

/** The folder an absolute glob starts in: its leading part without wildcards (the project's own path taken whole). */
function globStart(pattern) {
  if (!pattern.startsWith("/")) return "/";
  const own = slash(root);
  const inside = pattern === own || pattern.startsWith(`${own}/`);
  const fixed = inside ? [own] : [];
  for (const part of (inside ? pattern.slice(own.length) : pattern).split("/")) {
    if (GLOB_MAGIC.test(part)) break;
    fixed.push(part);
  }
  return fixed.join("/").replace(/\/+$/, "") || "/";
}

/** Checks one call's arguments as Vite would use them; `resolve` resolves a bare pattern as Vite does. */
async function checkGlobCall(args, importer, resolve) {
  if (args.length < 1 || args.length > 2) return;
  const patterns = globPatterns(args[0]);
  if (!patterns) return;
  let options = {};
  if (args[1]) {
    if (args[1].type !== "ObjectExpression") return;
    options = plainValue(args[1]) ?? {};
  }
  const folder = slash(path.dirname(importer));
  let from = folder;
  if (typeof options.base === "string" && options.base) {
    from = options.base.startsWith("/")
      ? path.posix.join(slash(root), options.base)
      : path.posix.resolve(folder, options.base);
  }
  const absolute = [];
  for (const written of patterns) {
    const negated = written.startsWith("!");
    const pattern = negated ? written.slice(1) : written;
    let full;
    if (pattern.startsWith("/")) full = path.posix.join(slash(root), pattern.slice(1));
    else if (pattern.startsWith("./")) full = path.posix.join(from, pattern.slice(2));
    else if (pattern.startsWith("../")) full = path.posix.join(from, pattern);
    else if (pattern.startsWith("**")) full = pattern;
    else {
      const resolved = await resolve(pattern);
      full = slash(resolved ?? pattern);
      if (!path.isAbsolute(full)) continue;
    }
    if (negated) {
      absolute.push(`!${full}`);
      continue;
    }
    const start = globStart(full);
    if (!realInside(path.resolve(start), root) || outsideProject(start)) refuseOutside(start);
    absolute.push(full);
  }
  // Listed from the project folder, so its own path needs no escaping.
  const relative = absolute.map((pattern) =>
    pattern.startsWith("!")
      ? `!${path.posix.relative(slash(root), pattern.slice(1)) || "."}`
      : path.posix.relative(slash(root), pattern) || ".",
  );
  if (!absolute.some((pattern) => !pattern.startsWith("!"))) return;
  if (!listGlob) throw new Error("The preview cannot check the files this import.meta.glob lists.");
  const everything = options.exhaustive === true;
  const files = listGlob(relative, {
    absolute: true,
    cwd: root,
    dot: everything,
    expandDirectories: false,
    caseSensitiveMatch: options.caseSensitive ?? true,
    ignore: everything ? [] : ["**/node_modules/**"],
    extglob: false,
  });
  for (const file of files) if (outsideProject(path.resolve(file))) refuseOutside(file);
}

/** The closing parenthesis of the call opened at `open`, found as Vite finds it. */
function closingParenthesis(code, open) {
  let depth = 0;
  for (let index = open; index < code.length; index += 1) {
    if (code[index] === "(") depth += 1;
    else if (code[index] === ")") {
      depth -= 1;
      if (depth <= 0) return index;
    }
  }
  return -1;
}

/** Refuses a module whose import.meta.glob calls reach outside the project. */
async function globsInside(code, importer, resolve) {
  const hits = [...code.matchAll(GLOB_CALL)];
  if (!hits.length) return;
  if (!parseModule) throw new Error("The preview cannot read this import.meta.glob.");
  const calls = new Map();
  const strings = [];
  try {
    const walk = (node) => {
      if (!node || typeof node !== "object") return;
      if (Array.isArray(node)) {
        node.forEach(walk);
        return;
      }
      if ((node.type === "CallExpression" || node.type === "NewExpression") && node.callee)
        calls.set(node.callee.end, node);
      if ((node.type === "Literal" && typeof node.value === "string") || node.type === "TemplateElement")
        strings.push([node.start, node.end]);
      for (const key of Object.keys(node)) if (key !== "type" && typeof node[key] === "object") walk(node[key]);
    };
    walk(await parseModule(code));
  } catch {
    // Each call is then read on its own, as Vite reads it.
  }
  for (const hit of hits) {
    const calleeEnd = hit.index + hit[0].replace(/\s*\($/, "").length;
    const call = calls.get(calleeEnd);
    if (call) {
      await checkGlobCall(call.arguments, importer, resolve);
      continue;
    }
    if (strings.some(([start, end]) => hit.index >= start && hit.index < end)) continue;
    const end = closingParenthesis(code, hit.index + hit[0].length - 1);
    let statement = null;
    try {
      statement = end > 0 ? (await parseModule(code.slice(hit.index, end + 1))).body[0] : null;
    } catch {
      statement = null;
    }
    if (statement?.type !== "ExpressionStatement" || statement.expression.type !== "CallExpression")
      throw new Error("The preview cannot read this import.meta.glob.");
    await checkGlobCall(statement.expression.arguments, importer, resolve);
  }
}

/** Runs after the project's code is plain JavaScript and before Vite expands its globs. */
const globPlugin = {
  name: "tovrane-component-preview-globs",
  async transform(code, id) {
    const file = id.split("?")[0];
    if (id.startsWith("\0") || !code.includes("import.meta.glob")) return null;
    await globsInside(code, file, async (pattern) => {
      const isSubImportsPattern = pattern.startsWith("#") && pattern.includes("*");
      const resolved = await this.resolve(pattern, id, { custom: { "vite:import-glob": { isSubImportsPattern } } });
      return resolved?.id ?? null;
    });
    return null;
  },
};

const urlOfFile = (file) => `/${slash(path.relative(root, file))}`;

const previewPlugin = {
  name: "tovrane-component-preview",
  enforce: "pre",
  async resolveId(source, importer, options) {
    const [bare, query] = source.split("?");
    if (bare === "/__tovrane_preview_boot.js") return BOOT;
    if (bare === "/__tovrane_preview_entry.js") return `${ENTRY}?${query ?? ""}`;
    if (bare === "/__tovrane_preview_mocks.js") return MOCKS;
    if (bare === "/__tovrane_preview_setup.js") return SETUP;
    if (source.startsWith("\0")) return null;
    const resolved = await this.resolve(source, importer, { ...options, skipSelf: true });
    if (resolved && !resolved.external && outsideProject(resolved.id)) refuseOutside(resolved.id);
    return resolved;
  },
  // A style language reads the files it imports itself (Less, Sass, Stylus), and Vite then
  // watches each of them from this same transform: one outside the project fails the sheet.
  transform(code, id) {
    const file = id.split("?")[0];
    if (!STYLE.test(file)) return null;
    const watch = this.addWatchFile;
    if (typeof watch !== "function") return null;
    this.addWatchFile = (file) => {
      if (outsideProject(file)) refuseOutside(file);
      return watch.call(this, file);
    };
    return null;
  },
  load(id) {
    if (id === BOOT) return readFileSync(bootFile, "utf8");
    if (id === MOCKS) {
      return [
        `globalThis.__tovraneMocks = ${JSON.stringify(readMocks())};`,
        "if (import.meta.hot) import.meta.hot.accept();",
      ].join("\n");
    }
    if (id === SETUP) {
      const file = setupFile();
      return file ? `export { Providers } from ${JSON.stringify(urlOfFile(file))};` : "export const Providers = null;";
    }
    if (id.startsWith(ENTRY)) {
      const file = insideRoot(new URLSearchParams(id.slice(ENTRY.length + 1)).get("file")?.replace(/^\/+/, "") ?? "");
      if (!file) return 'throw new Error("The file to preview is not in this project.");';
      const url = JSON.stringify(urlOfFile(file));
      const variants = variantsFileOf(file);
      const variantsUrl = variants ? JSON.stringify(urlOfFile(variants)) : null;
      return [
        `import * as component from ${url};`,
        variantsUrl ? `import * as variants from ${variantsUrl};` : "const variants = {};",
        "let current = component;",
        "let currentVariants = variants;",
        "window.__tovranePreviewShow(current, currentVariants);",
        "if (import.meta.hot) {",
        `  import.meta.hot.accept(${url}, (next) => { if (next) { current = next; window.__tovranePreviewShow(current, currentVariants); } });`,
        variantsUrl
          ? `  import.meta.hot.accept(${variantsUrl}, (next) => { if (next) { currentVariants = next; window.__tovranePreviewShow(current, currentVariants); } });`
          : "",
        "}",
      ].join("\n");
    }
    const file = id.split("?")[0];
    if (outsideProject(file)) refuseOutside(file);
    for (const [key, content] of overrides) if (samePathText(key, slash(file))) return content;
    return null;
  },
};

/**
 * The one PostCSS plugin: a stylesheet that took in a file outside the project (an
 * `@import` inlined before it runs) is refused whole, so none of that file is served.
 */
const cssInsideProject = {
  postcssPlugin: "tovrane-preview-inside-project",
  Once(sheet, { result }) {
    const files = new Set();
    for (const message of result.messages) if (message.type === "dependency") files.add(message.file);
    sheet.walk((node) => {
      if (node.source?.input?.file) files.add(node.source.input.file);
    });
    for (const file of files) if (outsideProject(file)) refuseOutside(file);
    // CSS modules read the files a `composes: … from "<file>"` names (and theirs) themselves.
    const from = result.opts.from ?? sheet.source?.input?.file;
    if (from) composedFiles(sheet.toString(), path.dirname(from.split("?")[0]), new Set());
  },
};

/** Follows the relative `composes … from` files of a sheet's text; one outside the project is refused. */
function composedFiles(text, folder, seen) {
  for (const match of text.matchAll(/composes\s*:[^;}]*?\bfrom\s+(["'])([^"']+)\1/g)) {
    const name = match[2];
    if (!name.startsWith(".") && !path.isAbsolute(name)) continue;
    const file = path.resolve(folder, name);
    if (outsideProject(file)) refuseOutside(file);
    if (seen.has(file) || seen.size > 100) continue;
    seen.add(file);
    composedFiles(readSmall(file), path.dirname(file), seen);
  }
}

const NO_PROJECT_PROGRAM = "The preview runs no program of the project's styles (Less @plugin, Stylus use()).";

const GUARDED = Symbol("tovrane-preview-guarded");
const guardedManagers = new WeakMap();

/** A Less file manager that fails a load whose file lies outside the project. */
function insideManager(manager) {
  let guarded = guardedManagers.get(manager);
  if (guarded) return guarded;
  const refusal = (file) => ({ message: `${slash(file)} lies outside the project.` });
  guarded = Object.create(manager);
  guarded.loadFile = (...args) =>
    Promise.resolve(manager.loadFile(...args)).then((loaded) => {
      if (loaded?.filename && outsideProject(loaded.filename)) throw refusal(loaded.filename);
      return loaded;
    });
  guarded.loadFileSync = (...args) => {
    const loaded = manager.loadFileSync(...args);
    if (loaded?.filename && outsideProject(loaded.filename)) return { error: refusal(loaded.filename) };
    return loaded;
  };
  guardedManagers.set(manager, guarded);
  return guarded;
}

/** Less: an `@plugin` would load and run a script of the project; every such load fails. */
const lessNoPlugins = {
  install(less, pluginManager) {
    const loader = pluginManager.Loader;
    loader.loadPlugin = () => Promise.reject({ message: NO_PROJECT_PROGRAM });
    loader.loadPluginSync = () => ({ message: NO_PROJECT_PROGRAM });
    loader.evalPlugin = () => {
      throw new Error(NO_PROJECT_PROGRAM);
    };
    // Every file Less reads (an import, an inline one, a data-uri) comes through its file managers.
    const environment = less.environment;
    if (environment && !environment[GUARDED]) {
      const pick = environment.getFileManager.bind(environment);
      environment.getFileManager = (...args) => {
        const manager = pick(...args);
        return manager ? insideManager(manager) : manager;
      };
      environment[GUARDED] = true;
    }
  },
  minVersion: [3, 0, 0],
};

/** Stylus: `use()` would require a script of the project; the name is taken by one that refuses. */
function stylusUse() {
  throw new Error(NO_PROJECT_PROGRAM);
}

/**
 * Stylus reads a file itself in `json()`, `embedurl()` and `image-size()`, each finding it with
 * its own lookup: while one of them runs, a lookup that lands outside the project is refused.
 */
function stylusInside(name, read) {
  function guarded(...args) {
    const utils = projectRequire("stylus").utils;
    const lookup = utils.lookup;
    utils.lookup = (...query) => {
      const found = lookup(...query);
      if (found && outsideProject(path.resolve(found))) refuseOutside(path.resolve(found));
      return found;
    };
    try {
      return read().apply(this, args);
    } finally {
      utils.lookup = lookup;
    }
  }
  Object.defineProperty(guarded, "name", { value: name });
  return guarded;
}

const stylusJson = stylusInside("json", () => projectRequire("stylus").functions.json);
stylusJson.params = ["path", "local", "namePrefix"];
const stylusImageSize = stylusInside("image-size", () => projectRequire("stylus").functions["image-size"]);
stylusImageSize.params = ["img", "ignoreErr"];

/** Stylus defines `embedurl` as a global of its own; a global of the same name takes its place. */
function stylusDefinitions() {
  const definitions = { use: stylusUse, json: stylusJson, "image-size": stylusImageSize };
  let stylus;
  try {
    stylus = projectRequire("stylus");
  } catch {
    return definitions;
  }
  const embed = stylusInside("embedurl", () => stylus.url({ limit: false }));
  embed.raw = true;
  definitions.embedurl = new stylus.nodes.Function("embedurl", embed);
  return definitions;
}
const stylusDefined = stylusDefinitions();

const server = http.createServer();
const plugins = [previewPlugin];
if (reactPlugin) plugins.push(reactPlugin());
plugins.push(globPlugin);
const transformOptions = reactPlugin
  ? {}
  : viteMajor >= 8
    ? { oxc: { jsx: { runtime: "automatic" } } }
    : { esbuild: { jsx: "automatic" } };

let viteServer;
try {
  viteServer = await vite.createServer({
    configFile: false,
    root,
    base,
    appType: "custom",
    logLevel: "warn",
    clearScreen: false,
    plugins,
    // Inline, so no postcss.config.* of the project (or a folder above it) is loaded.
    css: {
      postcss: { plugins: [cssInsideProject] },
      preprocessorOptions: {
        less: { plugins: [lessNoPlugins] },
        styl: { define: stylusDefined },
        stylus: { define: stylusDefined },
      },
    },
    ...transformOptions,
    server: {
      middlewareMode: true,
      hmr: { server },
      fs: { strict: true, allow: [root] },
      watch: { ignored: ["**/node_modules/**", "**/.git/**"] },
    },
    optimizeDeps: { entries: [], include: ["react", "react-dom/client", "react/jsx-dev-runtime", "react/jsx-runtime"] },
  });
} catch (failure) {
  fail("START_FAILED", `Vite could not start:\n${failure?.stack ?? failure}`);
}

async function reloadById(id) {
  const module = await viteServer.moduleGraph.getModuleById(id);
  if (module) await viteServer.reloadModule(module);
}

async function reloadFile(file) {
  const modules = viteServer.moduleGraph.getModulesByFile(slash(file)) ?? new Set();
  for (const module of modules) await viteServer.reloadModule(module);
}

viteServer.watcher.on("all", (_event, file) => {
  if (samePathText(slash(file), slash(mocksPath))) void reloadById(MOCKS);
  if (SETUP_NAMES.some((name) => samePathText(slash(file), slash(path.join(root, name))))) void reloadById(SETUP);
});

// --- Props from TypeScript types -----------------------------------------

/** The text between the brace at `open` and its match, or null. */
function braced(source, open) {
  let depth = 0;
  for (let index = open; index < source.length; index += 1) {
    if (source[index] === "{") depth += 1;
    else if (source[index] === "}") {
      depth -= 1;
      if (depth === 0) return source.slice(open + 1, index);
    }
  }
  return null;
}

/** Top-level members of an object type: [name, optional, type text]. */
function members(body) {
  const out = [];
  let depth = 0;
  let current = "";
  const flush = () => {
    const match = /^\s*(?:readonly\s+)?["']?([A-Za-z_$][\w$]*)["']?(\?)?\s*:\s*([\s\S]+?)\s*$/.exec(current);
    if (match) out.push([match[1], match[2] === "?", match[3]]);
    current = "";
  };
  let previous = "";
  for (const char of body) {
    if ("{([<".includes(char)) depth += 1;
    if ("})]".includes(char) || (char === ">" && previous !== "=")) depth -= 1;
    previous = char;
    if ((char === ";" || char === "," || char === "\n") && depth === 0) flush();
    else current += char;
  }
  flush();
  return out;
}

function sampleOf(name, type, source, seen) {
  const text = type.trim();
  if (/=>/.test(text) && /^\(/.test(text)) return { __tovraneFn: name };
  if (/^(React\.)?(ReactNode|ReactElement|JSX\.Element)$/.test(text)) return `Sample ${name}`;
  if (/^string$/.test(text))
    return /(Date|Time|At)$|^(date|time|at)$/.test(name) ? new Date().toISOString() : `Sample ${name}`;
  if (/^number$/.test(text)) return 3;
  if (/^boolean$/.test(text)) return false;
  if (/^Date$/.test(text)) return { __tovraneDate: new Date().toISOString() };
  const literal = /^(['"])(.*?)\1/.exec(text);
  if (literal) return literal[2];
  if (/\[\]$/.test(text) || /^Array</.test(text)) return [];
  if (text.startsWith("{")) return objectSample(braced(text, 0) ?? "", source, seen);
  if (/^[A-Z][\w$]*$/.test(text)) {
    const body = namedType(source, text, seen);
    if (body !== null) return objectSample(body, source, seen);
  }
  return undefined;
}

function objectSample(body, source, seen) {
  const out = {};
  for (const [name, , type] of members(body)) {
    const value = sampleOf(name, type, source, seen);
    if (value !== undefined) out[name] = value;
  }
  return out;
}

/** The body of `interface Name {…}` or `type Name = {…}` in the file, once per name. */
function namedType(source, name, seen) {
  if (seen.has(name)) return null;
  seen.add(name);
  const match = new RegExp(`(?:interface\\s+${name}(?:\\s+extends[^{]+)?|type\\s+${name}\\s*=)\\s*\\{`).exec(source);
  return match ? braced(source, match.index + match[0].length - 1) : null;
}

/** Sample props per export, from the props types written in the file. */
function typedProps(source) {
  const out = {};
  const patterns = [
    /export\s+(default\s+)?function\s+([A-Z][\w$]*)?\s*\(\s*\{[^}]*\}\s*:\s*/g,
    /export\s+const\s+([A-Z][\w$]*)\s*=\s*\(\s*\{[^}]*\}\s*:\s*/g,
  ];
  for (const [kind, pattern] of patterns.entries()) {
    for (const match of source.matchAll(pattern)) {
      const name = kind === 0 ? (match[1] ? "default" : match[2]) : match[1];
      if (!name) continue;
      const at = match.index + match[0].length;
      const rest = source.slice(at);
      const seen = new Set();
      let props;
      if (rest.startsWith("{")) props = objectSample(braced(rest, 0) ?? "", source, seen);
      else {
        const named = /^([A-Z][\w$]*)/.exec(rest);
        const body = named ? namedType(source, named[1], seen) : null;
        if (body !== null) props = objectSample(body, source, seen);
      }
      if (props && Object.keys(props).length) out[name] = props;
    }
  }
  const defaultName = /export\s+default\s+([A-Z][\w$]*)\s*;/.exec(source);
  if (defaultName && out[defaultName[1]] && !out.default) out.default = out[defaultName[1]];
  return out;
}

// --- The preview page ----------------------------------------------------

function escapeJson(value) {
  return JSON.stringify(value).replace(/</g, "\\u003c");
}

async function previewPage(url) {
  const query = url.searchParams;
  const file = query.get("file") ?? "";
  const target = insideRoot(file.replace(/^\/+/, ""));
  const config = {
    file,
    typedProps: target && /\.tsx$/.test(target) ? typedProps(readSmall(target)) : {},
    export: query.get("export") ?? "",
    variant: query.get("variant") ?? "",
    theme: query.get("theme") === "dark" ? "dark" : "light",
    entry: `${base}__tovrane_preview_entry.js?file=${encodeURIComponent(file)}`,
  };
  const html = [
    "<!doctype html>",
    '<html lang="en">',
    "<head>",
    '<meta charset="utf-8" />',
    '<meta name="viewport" content="width=device-width, initial-scale=1" />',
    "<title>Component preview</title>",
    "<style>html,body{margin:0;background:transparent;}#tovrane-root{padding:16px;}</style>",
    `<script type="application/json" id="tovrane-config">${escapeJson(config)}</script>`,
    "</head>",
    "<body>",
    '<div id="tovrane-root"></div>',
    '<script type="module" src="/__tovrane_preview_boot.js"></script>',
    "</body>",
    "</html>",
  ].join("\n");
  return viteServer.transformIndexHtml(url.pathname + url.search, html);
}

// --- Endpoints -----------------------------------------------------------

function readBody(request, limit = 8 * 1024 * 1024) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) {
        reject(new Error("The request body is too large."));
        request.destroy();
      } else chunks.push(chunk);
    });
    request.on("end", () => resolve(Buffer.concat(chunks).toString("utf8")));
    request.on("error", reject);
  });
}

async function readJson(request) {
  const parsed = JSON.parse((await readBody(request)) || "{}");
  if (!parsed || typeof parsed !== "object" || Array.isArray(parsed))
    throw new Error("The request body is not a JSON object.");
  return parsed;
}

function answer(response, status, value) {
  const text = value === undefined ? "" : JSON.stringify(value);
  response.writeHead(status, { "content-type": "application/json", "cache-control": "no-store" });
  response.end(text);
}

function mockKeyOf(method, address) {
  let where = address;
  try {
    const parsed = new URL(address);
    where =
      parsed.hostname === "127.0.0.1" || parsed.hostname === "localhost"
        ? parsed.pathname + parsed.search
        : parsed.href;
  } catch {
    // A path as given.
  }
  return `${String(method || "GET").toUpperCase()} ${where}`;
}

function providerTemplate(found, typescript) {
  const lines = ["// Every component preview is wrapped in these providers, as your app wraps its pages."];
  lines.push(typescript ? 'import type { ReactNode } from "react";' : "");
  for (const { name, file } of found) {
    let specifier = slash(path.relative(root, file)).replace(SOURCE, "");
    if (!specifier.startsWith(".")) specifier = `./${specifier}`;
    lines.push(`import { ${name} } from ${JSON.stringify(specifier)};`);
  }
  lines.push("");
  lines.push(
    typescript
      ? "export function Providers({ children }: { children: ReactNode }) {"
      : "export function Providers({ children }) {",
  );
  let tree = "{children}";
  for (const { name } of [...found].reverse()) tree = `<${name}>${tree}</${name}>`;
  lines.push(`  return <>${tree}</>;`);
  lines.push("}");
  lines.push("");
  return lines.filter((line, index) => index !== 1 || line !== "").join("\n");
}

function findExport(name) {
  if (!/^[A-Za-z_$][\w$]*$/.test(name)) return null;
  const pattern = new RegExp(
    `export\\s+(?:default\\s+)?(?:function|const|let|class|var)\\s+${name}\\b|export\\s*\\{[^}]*\\b${name}\\b`,
  );
  for (const file of sourceFiles()) {
    if (pattern.test(readSmall(file))) return file;
  }
  return null;
}

const endpoints = {
  "POST ping": async () => ({ status: 204 }),
  "POST buffer": async (request) => {
    const body = await readJson(request);
    const file = insideRoot(body.path);
    if (!file) return { status: 400, value: { error: "The file is not in this project." } };
    if (typeof body.content === "string") overrides.set(slash(file), body.content);
    else overrides.delete(slash(file));
    await reloadFile(file);
    return { status: 204 };
  },
  "GET setup": async (_request, url) => {
    const missing = url.searchParams.get("missing") ?? "";
    const existing = setupFile();
    const typescript = existsSync(path.join(root, "tsconfig.json"));
    const fileName = typescript ? SETUP_NAMES[0] : SETUP_NAMES[1];
    const found = [];
    if (missing) {
      const file = findExport(missing);
      if (file) found.push({ name: missing, file });
    }
    return {
      status: 200,
      value: {
        ...(existing ? { existing } : {}),
        path: existing ?? path.join(root, fileName),
        fileName: existing ? path.basename(existing) : fileName,
        content: providerTemplate(found, typescript),
        providers: found.map((entry) => entry.name),
      },
    };
  },
  "POST add-mock": async (request) => {
    const body = await readJson(request);
    if (typeof body.url !== "string" || body.url === "")
      return { status: 400, value: { error: "The request has no address." } };
    const key = mockKeyOf(body.method, body.url);
    const created = !existsSync(mocksPath);
    const mocks = created ? {} : readMocks();
    const placeholder = body.body === undefined || body.body === null;
    let value = placeholder ? {} : body.body;
    if (typeof value === "string") {
      try {
        value = JSON.parse(value);
      } catch {
        // Text stays text.
      }
    }
    mocks[key] = { status: 200, body: value };
    writeAtomically(mocksPath, `${JSON.stringify(mocks, null, 2)}\n`);
    await reloadById(MOCKS);
    return { status: 200, value: { key, path: mocksPath, placeholder, created } };
  },
  "POST endpoint-context": async (request) => {
    const body = await readJson(request);
    let where = String(body.url ?? "");
    try {
      where = new URL(where).pathname;
    } catch {
      where = where.split("?")[0];
    }
    const needle = where.replace(/\/+$/, "");
    const excerpts = [];
    if (needle.length > 1) {
      for (const file of sourceFiles()) {
        const lines = readSmall(file).split("\n");
        const at = lines.findIndex((line) => line.includes(needle));
        if (at < 0) continue;
        excerpts.push({
          file: slash(path.relative(root, file)),
          text: lines.slice(Math.max(0, at - 15), at + 25).join("\n"),
        });
        if (excerpts.length >= 4) break;
      }
    }
    return { status: 200, value: { excerpts } };
  },
};

/**
 * Whether a request below the base names a file that lies, with its links followed, outside
 * the project (or Vite's own package): the dev server checks the path as written, so a link
 * inside the project to a private key would be served. Every shape counts: a path, "@fs/"
 * with an absolute path and "@id/" with a path; names that do not exist are left to Vite.
 */
function reachesOutside(rest) {
  let decoded;
  try {
    decoded = decodeURIComponent(rest);
  } catch {
    return true;
  }
  if (decoded.includes("\0")) return true;
  const candidates = [];
  if (decoded.startsWith("@fs/")) candidates.push(path.resolve("/", decoded.slice("@fs/".length)));
  else if (decoded.startsWith("@id/")) {
    const id = decoded.slice("@id/".length);
    if (!id.startsWith("__x00__")) candidates.push(path.resolve(root, id.replace(/^\/+/, "")), path.resolve("/", id));
  } else if (!decoded.startsWith("@")) candidates.push(path.resolve(root, decoded));
  for (const candidate of candidates) {
    try {
      lstatSync(candidate);
    } catch {
      continue;
    }
    let real;
    try {
      real = realpathSync(candidate);
    } catch {
      return true;
    }
    if (!realInside(real, root) && !(viteHome && realInside(real, viteHome))) return true;
  }
  return false;
}

/**
 * The preview page may talk to its own origin only (its modules, the mocks and its
 * live-reload socket); the network log and mocks work through the page's own fetch, so
 * a component cannot send what it reads anywhere else.
 */
function contentSecurityPolicy(host) {
  return [
    "default-src 'self' data: blob:",
    "script-src 'self' 'unsafe-inline' 'unsafe-eval' blob:",
    "style-src 'self' 'unsafe-inline' blob:",
    "img-src * data: blob:",
    "font-src * data:",
    "media-src * data: blob:",
    `connect-src 'self' ws://${host} data: blob:`,
    "object-src 'none'",
    "base-uri 'self'",
  ].join("; ");
}

let lastPing = Date.now();

function tokenMatches(given) {
  if (typeof given !== "string") return false;
  return timingSafeEqual(createHash("sha256").update(given).digest(), tokenBytes);
}

server.on("request", async (request, response) => {
  const port = server.address()?.port;
  const host = String(request.headers.host ?? "");
  // Another name for this address (a rebound DNS name) is refused.
  if (host !== `127.0.0.1:${port}` && host !== `localhost:${port}`) {
    response.writeHead(403).end();
    return;
  }
  let url;
  try {
    url = new URL(request.url ?? "/", `http://${host}`);
  } catch {
    response.writeHead(400).end();
    return;
  }
  if (!url.pathname.startsWith(base)) {
    response.writeHead(404, { "content-type": "text/plain" }).end("Not found");
    return;
  }
  const rest = url.pathname.slice(base.length);
  response.setHeader("content-security-policy", contentSecurityPolicy(host));
  if (reachesOutside(rest)) {
    response.writeHead(403, { "content-type": "text/plain" }).end("This file lies outside the project.");
    return;
  }
  try {
    if (rest.startsWith("__tovrane/")) {
      if (!tokenMatches(request.headers["x-tovrane-token"])) {
        answer(response, 403, { error: "The preview token is missing or wrong." });
        return;
      }
      lastPing = Date.now();
      const handler = endpoints[`${request.method} ${rest.slice("__tovrane/".length)}`];
      if (!handler) {
        answer(response, 404, { error: "No such endpoint." });
        return;
      }
      const result = await handler(request, url);
      answer(response, result.status, result.value);
      return;
    }
    if (rest === "__tovrane_preview/" || rest === "__tovrane_preview") {
      const html = await previewPage(url);
      response.writeHead(200, { "content-type": "text/html; charset=utf-8", "cache-control": "no-store" });
      response.end(html);
      return;
    }
    viteServer.middlewares(request, response, () => {
      response.writeHead(404, { "content-type": "text/plain" }).end("Not found");
    });
  } catch (failure) {
    if (!response.headersSent) answer(response, 500, { error: String(failure?.message ?? failure) });
    else response.end();
  }
});

server.on("error", (failure) =>
  fail("START_FAILED", `The preview server could not listen:\n${failure?.stack ?? failure}`),
);

function stop() {
  void viteServer.close().finally(() => process.exit(0));
  setTimeout(() => process.exit(0), 2000).unref();
}

server.listen(0, "127.0.0.1", () => {
  const { port } = server.address();
  say({
    type: "ready",
    port,
    vite: vitePackage.version,
    previewConfig: `Vite ${vitePackage.version}${reactPlugin ? " · React plugin" : ""} · ${path.basename(root)}`,
  });
});

// The editor holds a pipe to standard input and pings; when either goes, so does the runner.
try {
  if (fstatSync(0).isFIFO()) {
    process.stdin.on("end", stop);
    process.stdin.on("close", stop);
    process.stdin.resume();
  }
} catch {
  // No standard input to watch.
}
setInterval(() => {
  if (Date.now() - lastPing > PING_LIMIT_MS) stop();
}, 10_000).unref();
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
