// The agent workspace guard: every path the coding agent asks for must
// resolve inside the window's project, and credential-like files stay out
// unless the user allowed them.
//
// Credential rule (is_credential_path): every name of the path counts,
// folders included, after ASCII lower-casing. A name ending in a template
// suffix (".example", ".sample", ".template", ".dist"), bare or followed by
// one data-file extension (".json", ".yaml", ".yml", ".toml", ".txt",
// ".ini"), is exempt. Otherwise a name is a credential name when it
// - is ".env" or begins with ".env.";
// - is, or begins with and a ".", one of ".envrc", ".npmrc", ".pypirc",
//   ".netrc", "_netrc", ".git-credentials", ".pgpass", ".vault-token",
//   ".boto", ".s3cfg", ".secret", ".secrets", "secret", "secrets",
//   "credential", "credentials", or the folders ".aws", ".azure", ".oci"
//   and ".ssh";
// - is a private key: "id_rsa", "id_dsa", "id_ecdsa", "id_ecdsa_sk",
//   "id_ed25519", "id_ed25519_sk" (".pub" files do not match);
// - ends in ".pem", ".key", ".p12", ".pfx" or ".kdbx";
// - is a token file inside its tool's folder: ".docker/config.json",
//   ".kube/config", ".config/gcloud", "Roaming/gcloud", ".config/gh",
//   "GitHub CLI/hosts.yml", ".m2/settings.xml", ".gradle/gradle.properties".
// An absolute path to a process's environment, root or working folder in
// /proc ("/proc/*/environ", "/proc/*/root", "/proc/*/cwd", the same below
// "/proc/*/task/*") or below them is a credential path too.
//
// Path check (resolve_agent_workspace_path), first failing step answers:
// display form; no ".." component; absolute, or joined onto the canonical
// root; the credential rule on the requested form; the deepest existing
// level (links not followed for the last name) resolved with links
// followed, the missing names appended again; the result inside the
// canonical root by whole components; the credential rule on the resolved
// form. So a link inside the project that leads outside is refused, and
// spellings ("a//b", "./a", look-alike characters) are judged by what they
// resolve to.
#pragma once

#include <string>
#include <string_view>

#include "records/result.hpp"

namespace tovrane::search {

inline constexpr std::string_view outside_project_text = "Agent workspace paths must stay inside the current project.";
inline constexpr std::string_view parent_component_text = "Agent workspace paths may not contain '..'.";
inline constexpr std::string_view credential_blocked_text =
    "Credential files are blocked for Pellaro in Settings \xE2\x86\x92 Permissions.";

bool is_credential_path(std::string_view path);

// Whether resolving the path, link by link, passes through a process's
// environment, root or working folder in /proc: "/proc/self/root/etc/x"
// resolves to "/etc/x", and a link to "/proc/self/root" hides the /proc
// part from the path's text too.
bool reaches_process_entry(std::string_view path);

// The root resolved with links followed: "Could not resolve the current
// workspace: {error}" when it does not.
Result<std::string> resolve_canonical_root(const std::string& root);

// The requested path as an absolute path inside the project, in display
// form, or the refusal text.
Result<std::string> resolve_agent_workspace_path(const std::string& canonical_root, std::string_view requested,
                                                 bool allow_credential_files);

// Resolves the root, then checks the requested path against it.
Result<std::string> resolve_current_workspace_root(const std::string& root, std::string_view requested,
                                                   bool allow_credential_files);

// Whether a resolved path lies at or below the canonical root, by whole
// components.
bool is_inside_project(std::string_view resolved, std::string_view canonical_root);

}  // namespace tovrane::search
