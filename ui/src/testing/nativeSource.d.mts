// Types of nativeSource.mjs (test support; Node's own types are not part of the page's build).

/** The text of a file below native/, such as "search/agent_workspace_security.cpp". */
export function readNativeSource(name: string): string;
