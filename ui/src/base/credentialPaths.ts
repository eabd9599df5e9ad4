// Which paths name credential files (keys, tokens, .env files and the like):
// the agent's workspace tools, the inline assistant and the memory scans all
// keep them away from a model.

// The back end's credential rule (agent_workspace_security), table for table;
// credentialPaths.test.ts reads the back end's tables and fails when they differ.
export const CREDENTIAL_TABLES = {
  templateSuffixes: [".example", ".sample", ".template", ".dist"],
  dataFileExtensions: [".json", ".yaml", ".yml", ".toml", ".txt", ".ini"],
  loginAndSecretNames: [
    ".envrc",
    ".npmrc",
    ".pypirc",
    ".netrc",
    "_netrc",
    ".git-credentials",
    ".pgpass",
    ".vault-token",
    ".boto",
    ".s3cfg",
    ".secret",
    ".secrets",
    "secret",
    "secrets",
    "credential",
    "credentials",
    ".aws",
    ".azure",
    ".oci",
    ".ssh",
  ],
  /** Names that hold tokens only inside their tool's folder, as [folder, name]. */
  namesInFolders: [
    [".docker", "config.json"],
    [".kube", "config"],
    [".config", "gcloud"],
    ["roaming", "gcloud"],
    [".config", "gh"],
    ["github cli", "hosts.yml"],
    [".m2", "settings.xml"],
    [".gradle", "gradle.properties"],
  ],
  /** The desktop's login keyrings, in the user's data folder (.local/share); /usr/share/keyrings holds public keys. */
  dataFolderStores: ["keyrings", "kwalletd"],
  privateKeyNames: ["id_rsa", "id_dsa", "id_ecdsa", "id_ecdsa_sk", "id_ed25519", "id_ed25519_sk"],
  keyFileEndings: [".pem", ".key", ".p12", ".pfx", ".kdbx"],
  /** A process's entries in /proc (also below task/<id>) that hold its environment, memory or files. */
  processEntries: ["environ", "mem", "root", "cwd"],
} as const;

const tables = CREDENTIAL_TABLES;
const IN_FOLDER = new Set(tables.namesInFolders.map(([folder, name]) => `${folder}/${name}`));

function hasTemplateSuffix(name: string): boolean {
  return tables.templateSuffixes.some(
    (suffix) =>
      name.endsWith(suffix) ||
      tables.dataFileExtensions.some(
        (extension) => name.endsWith(extension) && name.slice(0, -extension.length).endsWith(suffix),
      ),
  );
}

/** `folder` is the lower-cased name of the folder holding the name, or "", and `outer` that of the one holding it. */
function isCredentialName(rawName: string, folder: string, outer: string): boolean {
  const name = rawName.toLowerCase();
  if (hasTemplateSuffix(name)) return false;
  if (name === ".env" || name.startsWith(".env.")) return true;
  return (
    tables.loginAndSecretNames.some((entry) => name === entry || name.startsWith(`${entry}.`)) ||
    (tables.privateKeyNames as readonly string[]).includes(name) ||
    tables.keyFileEndings.some((ending) => name.endsWith(ending)) ||
    IN_FOLDER.has(`${folder}/${name}`) ||
    (outer === ".local" && folder === "share" && (tables.dataFolderStores as readonly string[]).includes(name))
  );
}

/** `parts` are an absolute path's names, without the root. */
function isProcessEntry(parts: readonly string[]): boolean {
  if (parts.length < 3 || parts[0] !== "proc") return false;
  const at = parts.length >= 5 && parts[2] === "task" ? 4 : 2;
  return (tables.processEntries as readonly string[]).includes(parts[at]!);
}

/** The interface's credential test: any part of the path names a credential file or folder. */
export function isCredentialPath(path: string): boolean {
  const slashedPath = path.replace(/\\/g, "/");
  const parts = slashedPath.split("/").filter((part) => part !== "" && part !== ".");
  // The folders the path is in so far, lower-cased; ".." steps out of one.
  const folders: string[] = [];
  const named = parts.some((part) => {
    if (part === "..") return (void folders.pop(), false);
    if (isCredentialName(part, folders.at(-1) ?? "", folders.at(-2) ?? "")) return true;
    folders.push(part.toLowerCase());
    return false;
  });
  return named || (slashedPath.startsWith("/") && isProcessEntry(parts));
}
