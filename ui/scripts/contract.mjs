// Generates ui/src/invoke/generated/contract.ts from the back end's command
// table and the shell's service table: the record types, each command's and
// each script service operation's arguments and answer, each event's payload. The manifest comes from the native tool (`tovrane-contract
// --write-contract -`), so names and keys are written once, natively.
//
//   node scripts/contract.mjs                 write the file
//   node scripts/contract.mjs --check         fail when the checked-in file is not current
//   --tool PATH      the native tool (default ../$BUILD_DIR/native/app/tovrane-contract)
//   --manifest PATH  read a manifest written earlier instead of running the tool

import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const uiFolder = path.dirname(path.dirname(fileURLToPath(import.meta.url)));
export const GENERATED_FILE = path.join(uiFolder, "src", "invoke", "generated", "contract.ts");

const IDENTIFIER = /^[A-Za-z_$][\w$]*$/;

function propertyName(key) {
  return IDENTIFIER.test(key) ? key : JSON.stringify(key);
}

/** The TypeScript type of one shape; `inner` wraps unions that become array elements. */
export function typeOf(shape, inner = false) {
  switch (shape.type) {
    case "string":
      return "string";
    case "boolean":
      return "boolean";
    case "integer":
    case "number":
      return "number";
    case "null":
      return "null";
    case "any":
      return "unknown";
    case "optional": {
      const text = `${typeOf(shape.of)} | null`;
      return inner ? `(${text})` : text;
    }
    case "array":
      return `${typeOf(shape.of, true)}[]`;
    case "map":
      return `Record<string, ${typeOf(shape.of)}>`;
    case "tuple":
      return `[${shape.of.map((element) => typeOf(element)).join(", ")}]`;
    case "union": {
      const text = shape.of.map((element) => typeOf(element, true)).join(" | ");
      return inner ? `(${text})` : text;
    }
    case "record":
      if (!IDENTIFIER.test(shape.name)) throw new Error(`record name ${shape.name} is not a TypeScript name`);
      return shape.name;
    default:
      throw new Error(`unknown shape ${JSON.stringify(shape)}`);
  }
}

function numberNote(shape) {
  if (shape.type === "integer" || shape.type === "number") return shape.name;
  if (shape.type === "optional" || shape.type === "array") return numberNote(shape.of);
  return null;
}

/** One property line: optional shapes may be left out where the back end allows it. */
function property(key, shape, mayBeAbsent) {
  const note = numberNote(shape);
  const absent = mayBeAbsent ? "?" : "";
  return `${propertyName(key)}${absent}: ${typeOf(shape)};${note ? ` // ${note}` : ""}`;
}

/** Records a command's arguments reach: their optional fields may be left out. */
function argumentRecords(manifest) {
  const reached = new Set();
  const visit = (shape) => {
    if (shape.type === "record") {
      if (reached.has(shape.name)) return;
      reached.add(shape.name);
      for (const field of manifest.records[shape.name]?.fields ?? []) visit(field.type);
    } else if (Array.isArray(shape.of)) {
      shape.of.forEach(visit);
    } else if (shape.of) {
      visit(shape.of);
    }
  };
  for (const entry of [...manifest.commands, ...(manifest.services ?? [])])
    for (const argument of entry.args) visit(argument.type);
  return reached;
}

/** One operation's `args` and `result` lines, at the given indent. */
function operationLines(entry, indent) {
  const out = [];
  if (entry.args.length === 0) {
    out.push(`${indent}args: Record<never, never>;`);
  } else {
    out.push(`${indent}args: {`);
    for (const argument of entry.args) {
      out.push(`${indent}  ${property(argument.key, argument.type, argument.type.type === "optional")}`);
    }
    out.push(`${indent}};`);
  }
  out.push(`${indent}result: ${typeOf(entry.result)};`);
  return out;
}

export function generate(manifest) {
  const sent = argumentRecords(manifest);
  const out = [];
  out.push("// generated, do not edit: written by ui/scripts/contract.mjs from the back end's");
  out.push("// command and service tables. Declare a command natively, run `npm run contract`, commit.");
  out.push("");
  for (const [name, record] of Object.entries(manifest.records)) {
    typeOf({ type: "record", name });
    out.push(`export interface ${name} {`);
    for (const field of record.fields) {
      const mayBeAbsent = record.fieldsDefault || (sent.has(name) && field.type.type === "optional");
      out.push(`  ${property(field.key, field.type, mayBeAbsent)}`);
    }
    out.push("}");
    out.push("");
  }
  out.push("/** Every command the back end has: its JSON arguments and its answer. */");
  out.push("export interface Commands {");
  for (const command of manifest.commands) {
    out.push(`  ${command.name}: {`);
    out.push(`    async: ${command.async};`);
    out.push(...operationLines(command, "    "));
    out.push("  };");
  }
  out.push("}");
  out.push("");
  out.push("/** Every event the back end emits, with its payload. */");
  out.push("export interface Events {");
  for (const event of manifest.events) {
    out.push(`  ${JSON.stringify(event.name)}: ${typeOf(event.payload)};`);
  }
  out.push("}");
  out.push("");
  const services = manifest.services ?? [];
  out.push("/** Every script service operation of the shell, by module: its JSON arguments and its answer. */");
  out.push("export interface Services {");
  for (const module of [...new Set(services.map((service) => service.module))]) {
    out.push(`  ${propertyName(module)}: {`);
    for (const service of services.filter((entry) => entry.module === module)) {
      out.push(`    ${propertyName(service.name)}: {`);
      out.push(...operationLines(service, "      "));
      out.push("    };");
    }
    out.push("  };");
  }
  out.push("}");
  out.push("");
  out.push("export type CommandName = keyof Commands;");
  out.push("export type EventName = keyof Events;");
  out.push("");
  out.push("export const COMMAND_NAMES: readonly CommandName[] = [");
  for (const command of manifest.commands) out.push(`  ${JSON.stringify(command.name)},`);
  out.push("];");
  out.push("");
  out.push("export const EVENT_NAMES: readonly EventName[] = [");
  for (const event of manifest.events) out.push(`  ${JSON.stringify(event.name)},`);
  out.push("];");
  out.push("");
  out.push('/** Every script service operation, as "module.operation". */');
  out.push("export const SERVICE_NAMES: readonly string[] = [");
  for (const service of services) out.push(`  ${JSON.stringify(`${service.module}.${service.name}`)},`);
  out.push("];");
  return `${out.join("\n")}\n`;
}

function option(args, name) {
  const index = args.indexOf(name);
  return index >= 0 ? args[index + 1] : undefined;
}

function readManifest(args) {
  const manifestPath = option(args, "--manifest");
  if (manifestPath) return JSON.parse(readFileSync(manifestPath, "utf8"));
  const tool =
    option(args, "--tool") ??
    path.resolve(uiFolder, "..", process.env.BUILD_DIR ?? "build", "native", "app", "tovrane-contract");
  return JSON.parse(execFileSync(tool, ["--write-contract", "-"], { encoding: "utf8" }));
}

function main(args) {
  const text = generate(readManifest(args));
  const target = option(args, "--output") ?? GENERATED_FILE;
  if (args.includes("--check")) {
    let current = null;
    try {
      current = readFileSync(target, "utf8");
    } catch {
      // compared below as missing
    }
    if (current !== text) {
      console.error(
        `${path.relative(process.cwd(), target)} is not current with the back end's command table: ` +
          "run `npm run contract` in ui/ (after building) and commit the result.",
      );
      return 1;
    }
    return 0;
  }
  writeFileSync(target, text);
  return 0;
}

if (process.argv[1] && path.resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
  process.exitCode = main(process.argv.slice(2));
}
