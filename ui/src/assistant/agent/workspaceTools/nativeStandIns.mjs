/* global TextDecoder */
// Test support: the few back-end commands the workspace tools call, answered
// from the disk the way the back end answers them (the workspace guard
// follows links; the editor's read refuses binary and replaces invalid
// UTF-8; listings answer name, kind and size). The end-to-end test runs the
// same tools against the real commands.

import { existsSync, lstatSync, readFileSync, readdirSync, realpathSync, statSync } from "node:fs";
import path from "node:path";

const CREDENTIAL =
  /^(?:\.env(?:\..*)?|(?:\.envrc|\.npmrc|\.pypirc|\.netrc|\.secret|secrets?|credentials?)(?:\..*)?|id_rsa|id_ed25519|.*\.(?:pem|key|p12|pfx))$/;
const TEMPLATE = /\.(?:example|sample|template|dist)(?:\.(?:json|yaml|yml|toml|txt|ini))?$/;
const isCredential = (file) =>
  file.split("/").some((part) => {
    const name = part.toLowerCase();
    return name !== "" && !TEMPLATE.test(name) && CREDENTIAL.test(name);
  });

export function nativeStandIns(root) {
  const realRoot = realpathSync(root);
  const check = (requested, allowCredentialFiles) => {
    if (requested.split(/[\\/]/).includes("..")) throw "Agent workspace paths may not contain '..'.";
    const candidate = path.isAbsolute(requested) ? requested : path.join(realRoot, requested);
    const blocked = "Credential files are blocked for Pellaro in Settings → Permissions.";
    if (!allowCredentialFiles && isCredential(candidate)) throw blocked;
    let existing = candidate;
    const missing = [];
    while (!lstatExists(existing)) {
      missing.unshift(path.basename(existing));
      existing = path.dirname(existing);
    }
    let resolved;
    try {
      resolved = path.join(realpathSync(existing), ...missing);
    } catch (failure) {
      throw `Could not resolve the requested workspace path: ${failure.message}`;
    }
    if (resolved !== realRoot && !resolved.startsWith(realRoot + "/"))
      throw "Agent workspace paths must stay inside the current project.";
    if (!allowCredentialFiles && isCredential(resolved)) throw blocked;
    return resolved;
  };
  return {
    realRoot,
    validateWorkspacePath: async (requested, allow) => check(requested, allow),
    filterWorkspacePaths: async (paths, allow) =>
      paths.filter((candidate) => {
        try {
          check(candidate, allow);
          return true;
        } catch {
          return false;
        }
      }),
    validateExternalReadPath: async (requested, directory) => {
      const resolved = realpathSync(requested);
      const status = statSync(resolved);
      if (status.isDirectory() !== directory) throw "The selected item is not the requested file or folder type.";
      return { path: resolved, size: status.size };
    },
    listExternalFolder: async (folder) =>
      readdirSync(folder).map((name) => {
        const status = statSync(path.join(folder, name));
        return { name, is_dir: status.isDirectory(), size_bytes: status.isDirectory() ? 0 : status.size };
      }),
    listFolder: async (folder) =>
      readdirSync(folder).map((name) => {
        const status = statSync(path.join(folder, name));
        return { name, is_dir: status.isDirectory(), size_bytes: status.isDirectory() ? 0 : status.size };
      }),
    readText: async (file) => {
      if (!existsSync(file)) throw "Unable to inspect file: No such file or directory";
      const bytes = readFileSync(file);
      if (bytes.length > 2_097_152) throw "This file is too large for the text editor (2 MB limit).";
      if (bytes.subarray(0, 8192).some((byte) => byte < 32 && ![9, 10, 12, 13].includes(byte)))
        throw "This appears to be a binary file and cannot be opened as text.";
      return new TextDecoder("utf-8", { ignoreBOM: true }).decode(bytes);
    },
  };
}

function lstatExists(file) {
  try {
    lstatSync(file);
    return true;
  } catch {
    return false;
  }
}

/** A symbolic link at `file` to `target` (the tools must not follow it out of the project). */
export { symlinkSync as makeLink } from "node:fs";
