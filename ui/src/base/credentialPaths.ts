// Which paths name credential files (keys, tokens, .env files and the like):
// the agent's workspace tools, the inline assistant and the memory scans all
// keep them away from a model.

// The back end's credential rule (agent_workspace_security), kept alike.
const TEMPLATE_NAME = /\.(?:example|sample|template|dist)(?:\.(?:json|yaml|yml|toml|txt|ini))?$/;
const CREDENTIAL_NAME =
  /^(?:\.env(?:\..*)?|(?:\.envrc|\.npmrc|\.pypirc|\.netrc|_netrc|\.git-credentials|\.pgpass|\.vault-token|\.boto|\.s3cfg|\.secrets?|secrets?|credentials?|\.aws|\.azure|\.oci|\.ssh)(?:\..*)?|id_(?:rsa|dsa|ecdsa|ecdsa_sk|ed25519|ed25519_sk)|.*\.(?:pem|key|p12|pfx|kdbx))$/;
/** Names that hold tokens only inside their tool's folder, as "folder/name". */
const CREDENTIAL_NAME_IN_FOLDER = new Set([
  ".docker/config.json",
  ".kube/config",
  ".config/gcloud",
  "roaming/gcloud",
  ".config/gh",
  "github cli/hosts.yml",
  ".m2/settings.xml",
  ".gradle/gradle.properties",
]);
/** A process's environment, root or working folder in /proc, or below them. */
const PROCESS_ENTRY = /^\/proc\/[^/]+\/(?:task\/[^/]+\/)?(?:environ|root|cwd)(?:\/|$)/;

/** The interface's credential test: any part of the path names a credential file or folder. */
export function isCredentialPath(path: string): boolean {
  const slashedPath = path.replace(/\\/g, "/");
  const parts = slashedPath.split("/").filter((part) => part !== "" && part !== ".");
  const named = parts.some((part, index) => {
    const name = part.toLowerCase();
    if (TEMPLATE_NAME.test(name)) return false;
    const before = index > 0 ? parts[index - 1] : undefined;
    const folder = before !== undefined && before !== ".." ? before.toLowerCase() : "";
    return CREDENTIAL_NAME.test(name) || CREDENTIAL_NAME_IN_FOLDER.has(`${folder}/${name}`);
  });
  return named || (slashedPath.startsWith("/") && PROCESS_ENTRY.test(`/${parts.join("/")}`));
}
