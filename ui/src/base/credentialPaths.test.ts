// The page's credential rule against the back end's: the same tables (read
// from its source, so neither can change alone) and the same answers.

import { describe, expect, it } from "vitest";
import { readNativeSource } from "../testing/nativeSource.mjs";
import { CREDENTIAL_TABLES, isCredentialPath } from "./credentialPaths";

const NATIVE_SOURCE = readNativeSource("search/agent_workspace_security.cpp");

/** The string literals of the back end's `constexpr std::array<…> name = {…};`. */
function nativeTable(name: string): string[] {
  const body = new RegExp(`constexpr std::array<[^;]*?> ${name} = \\{([^;]*)\\};`).exec(NATIVE_SOURCE)?.[1];
  if (body === undefined) throw new Error(`The back end has no table ${name}`);
  return [...body.replace(/\/\/[^\n]*/g, "").matchAll(/"([^"]*)"/g)].map((match) => match[1]!);
}

describe("the credential rule", () => {
  it("has the back end's tables", () => {
    const pairs = nativeTable("credential_names_in_folders");
    expect({
      templateSuffixes: nativeTable("template_suffixes"),
      dataFileExtensions: nativeTable("data_file_extensions"),
      loginAndSecretNames: nativeTable("login_and_secret_names"),
      namesInFolders: pairs.flatMap((_, index) => (index % 2 === 0 ? [[pairs[index], pairs[index + 1]]] : [])),
      dataFolderStores: nativeTable("data_folder_stores"),
      privateKeyNames: nativeTable("private_key_names"),
      keyFileEndings: nativeTable("key_file_endings"),
      processEntries: [...NATIVE_SOURCE.matchAll(/names\[at\] == "([^"]+)"/g)].map((match) => match[1]),
    }).toEqual(CREDENTIAL_TABLES);
  });

  it.each([
    [".env", true],
    [".env.local", true],
    [".ENVRC", true],
    [".npmrc.bak", true],
    ["secrets.json", true],
    ["Credentials.yml", true],
    ["id_rsa", true],
    ["server.key", true],
    ["a/secrets/b.ts", true],
    ["C:\\Users\\me\\.ssh\\config", true],
    ["/home/me/.docker/config.json", true],
    ["/home/me/.local/share/keyrings/login.keyring", true],
    ["/home/me/.local/share/kwalletd/kdewallet.kwl", true],
    ["/home/me/.local/share/Keyrings", true],
    ["/usr/share/keyrings/debian-archive-keyring.gpg", false],
    ["/usr/share/keyrings", false],
    ["/home/me/.local/share/../share/keyrings", true],
    ["/proc/self/mem", true],
    ["/proc/1/task/7/mem", true],
    ["/proc/self/environ", true],
    ["/proc/self/root/etc/hostname", true],
    ["/proc/self/./cwd", true],
    [".env.example", false],
    [".env.sample.json", false],
    ["credentials.template.yaml", false],
    ["id_rsa.pub", false],
    ["my-secrets.json", false],
    ["keys.txt", false],
    ["config.json", false],
    ["../.docker/config.json", true],
    ["../config.json", false],
    ["src/keyrings/index.ts", false],
    ["share/keyring", false],
    ["/proc/self/maps", false],
    ["/proc/self/task", false],
    ["proc/self/mem", false],
    ["docs/mem", false],
  ])("%s → %s", (path, expected) => {
    expect(isCredentialPath(path)).toBe(expected);
  });
});
