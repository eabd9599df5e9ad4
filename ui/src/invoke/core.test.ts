import { afterEach, describe, expect, it } from "vitest";
import { errorText, invoke, invokeService } from "./core";
import * as commands from "./commands";
import { FakeShell, pageFunctionNames, removePageFunctions } from "./testing/fakeShell";

let shell: FakeShell | null = null;

afterEach(() => {
  shell?.uninstall();
  shell = null;
  removePageFunctions();
});

describe("invoke", () => {
  it("sends one message with two fresh 32-bit callback ids and the arguments at the top level", () => {
    shell = new FakeShell();
    void invoke("greet", { name: "Ada" });
    const [message] = shell.messages;
    expect(message).toEqual({
      cmd: "greet",
      callback: expect.any(Number),
      error: expect.any(Number),
      name: "Ada",
    });
    for (const id of [message!.callback, message!.error]) {
      expect(Number.isInteger(id) && id >= 0 && id <= 0xffffffff).toBe(true);
    }
    expect(message!.callback).not.toBe(message!.error);
    expect(pageFunctionNames().sort()).toEqual(
      [`_${message!.callback}`, `_${message!.error}`].sort(),
    );
  });

  it("resolves with the result and removes both page functions", async () => {
    shell = new FakeShell();
    const call = invoke("app_release_target");
    shell.resolve(shell.last("app_release_target"), { target: "linux", arch: "x86_64" });
    await expect(call).resolves.toEqual({ target: "linux", arch: "x86_64" });
    expect(pageFunctionNames()).toEqual([]);
  });

  it("rejects with the back end's error string itself and removes both page functions", async () => {
    shell = new FakeShell();
    const call = invoke("lan_collab_send_message", { senderRole: "A", kind: "B", body: " " });
    shell.reject(shell.last("lan_collab_send_message"), "Message cannot be empty.");
    const reason = await call.catch((failure: unknown) => failure);
    expect(reason).toBe("Message cannot be empty.");
    expect(pageFunctionNames()).toEqual([]);
  });

  it("leaves arguments whose value is undefined out of the written message, keeps null", () => {
    shell = new FakeShell();
    void commands.openAppWindow();
    void commands.setWindowProjectTitle(null);
    void commands.createTerminal("t1", "/tmp", undefined, 30);
    expect(shell.last("open_app_window")).not.toHaveProperty("projectPath");
    expect(shell.last("set_window_project_title")).toHaveProperty("projectPath", null);
    const terminal = shell.last("create_terminal");
    expect(terminal).not.toHaveProperty("rows");
    expect(terminal).toHaveProperty("cols", 30);
  });

  it("accepts the call entry under its second global name", async () => {
    shell = new FakeShell({ entryName: "__TOVRANE_POST__" });
    const call = invoke<string>("greet", { name: "x" });
    shell.resolve(shell.last("greet"), "Hello, x!");
    await expect(call).resolves.toBe("Hello, x!");
  });

  it("marks service requests with the module field", () => {
    shell = new FakeShell({ autoEvents: false });
    void invokeService("fs", "readTextFile", { path: "/tmp/a" });
    expect(shell.last("readTextFile")).toMatchObject({ __module: "fs", path: "/tmp/a" });
    expect(shell.last("readTextFile")).not.toHaveProperty("__invokeKey");
  });

  it("refuses arguments that would overwrite the message's own fields", async () => {
    shell = new FakeShell();
    for (const field of ["cmd", "callback", "error", "__module", "__invokeKey"]) {
      await expect(invoke("greet", { [field]: 1 })).rejects.toBeInstanceOf(TypeError);
    }
    expect(shell.messages).toEqual([]);
  });

  it("in a plain browser rejects with the TypeError of the missing entry and leaves both functions registered", async () => {
    const reason = await invoke("app_release_target").catch((failure: unknown) => failure);
    expect(reason).toBeInstanceOf(TypeError);
    expect(pageFunctionNames()).toHaveLength(2);
  });
});

describe("errorText", () => {
  it.each([
    ["Text read failed: gone", "Text read failed: gone"],
    [new TypeError("entry is not a function"), "entry is not a function"],
    [42, "42"],
  ])("turns %o into text", (reason, text) => {
    expect(errorText(reason)).toBe(text);
  });
});

const sharePeer = { deviceId: "d", deviceName: "n", host: "10.0.0.2", port: 4000, lastSeenMs: 1 };
const collabPeer = {
  ...sharePeer,
  roomId: null,
  roomName: null,
  projectName: null,
  branchName: null,
  leadRole: null,
};

// Every command of the back end, with the argument keys it binds, called
// through its wrapper with one sample value per key.
const commandTable: [string, () => Promise<unknown>, Record<string, unknown>][] = [
  ["greet", () => commands.greet("n"), { name: "n" }],
  ["app_release_target", () => commands.appReleaseTarget(), {}],
  ["set_vibe_titlebar_mode", () => commands.setVibeTitlebarMode(true), { enabled: true }],
  ["get_vibe_titlebar_geometry", () => commands.getVibeTitlebarGeometry(), {}],
  ["open_app_window", () => commands.openAppWindow("/p"), { projectPath: "/p" }],
  ["set_window_project_title", () => commands.setWindowProjectTitle("/p"), { projectPath: "/p" }],
  ["get_launch_project_path", () => commands.getLaunchProjectPath(), {}],
  ["take_pending_open_paths", () => commands.takePendingOpenPaths(), {}],
  ["should_show_launch_auth", () => commands.shouldShowLaunchAuth(), {}],
  ["take_pending_desktop_auth_url", () => commands.takePendingDesktopAuthUrl(), {}],
  ["set_native_clean_exit", () => commands.setNativeCleanExit(false), { clean: false }],
  [
    "record_native_session_error",
    () => commands.recordNativeSessionError("k", "m", null),
    { kind: "k", message: "m", stack: null },
  ],
  ["trigger_native_test_panic", () => commands.triggerNativeTestPanic(), {}],
  ["claim_installed_version_notice", () => commands.claimInstalledVersionNotice(), {}],
  ["take_native_crash_recovery_state", () => commands.takeNativeCrashRecoveryState(), {}],
  ["renderer_heartbeat", () => commands.rendererHeartbeat("p", true), { phase: "p", visible: true }],
  [
    "tovrane_renderer_diagnostic",
    () => commands.tovraneRendererDiagnostic("e", "d"),
    { event: "e", detail: "d" },
  ],
  ["tovrane_frontend_log", () => commands.tovraneFrontendLog("l", "m"), { level: "l", message: "m" }],
  ["install_tovrane_cli", () => commands.installTovraneCli(), {}],
  ["set_workspace_root", () => commands.setWorkspaceRoot("/r"), { path: "/r" }],
  ["clear_workspace_root", () => commands.clearWorkspaceRoot(), {}],
  ["init_workspace_indexer", () => commands.initWorkspaceIndexer(), {}],
  ["get_root_items", () => commands.getRootItems(), {}],
  ["get_folder_contents", () => commands.getFolderContents("/f"), { path: "/f" }],
  ["refresh_folder", () => commands.refreshFolder("/f"), { path: "/f" }],
  ["get_all_workspace_items", () => commands.getAllWorkspaceItems(), {}],
  ["search_files", () => commands.searchFiles("x"), { pattern: "x" }],
  [
    "list_workspace_items_for_mentions",
    () => commands.listWorkspaceItemsForMentions("/r", 5),
    { root: "/r", maxItems: 5 },
  ],
  ["search_workspace_paths", () => commands.searchWorkspacePaths("/r", "q"), { root: "/r", query: "q" }],
  [
    "search_workspace_items_for_mentions",
    () => commands.searchWorkspaceItemsForMentions("/r", "q", "file", 3),
    { root: "/r", query: "q", kind: "file", limit: 3 },
  ],
  ["read_editor_text_file", () => commands.readEditorTextFile("/a"), { path: "/a" }],
  ["read_utf8_text_file", () => commands.readUtf8TextFile("/a"), { path: "/a" }],
  [
    "write_utf8_text_file",
    () => commands.writeUtf8TextFile("/a", "c"),
    { path: "/a", contents: "c" },
  ],
  ["create_file", () => commands.createFile("/a"), { path: "/a" }],
  ["create_directory", () => commands.createDirectory("/d"), { path: "/d" }],
  ["rename_item", () => commands.renameItem("/a", "/b"), { oldPath: "/a", newPath: "/b" }],
  ["move_item", () => commands.moveItem("/a", "/b"), { source: "/a", target: "/b" }],
  ["copy_item", () => commands.copyItem("/a", "/b"), { source: "/a", target: "/b" }],
  ["delete_item", () => commands.deleteItem("/a"), { path: "/a" }],
  ["open_path_external", () => commands.openPathExternal("/a"), { path: "/a" }],
  ["start_file_watcher", () => commands.startFileWatcher("/r"), { path: "/r" }],
  ["stop_file_watcher", () => commands.stopFileWatcher(), {}],
  [
    "search_workspace_stream",
    () => commands.searchWorkspaceStream("q", {}, "s1"),
    { query: "q", options: {}, searchId: "s1" },
  ],
  ["cancel_workspace_search", () => commands.cancelWorkspaceSearch("s1"), { searchId: "s1" }],
  [
    "replace_in_workspace",
    () => commands.replaceInWorkspace("q", "r", {}, [{ path: "/a" }]),
    { query: "q", replacement: "r", options: {}, targets: [{ path: "/a" }] },
  ],
  ["undo_workspace_replace", () => commands.undoWorkspaceReplace("u"), { undoId: "u" }],
  [
    "search_project_text",
    () => commands.searchProjectText("q", true),
    { query: "q", caseSensitive: true },
  ],
  [
    "search_project_text_stream",
    () => commands.searchProjectTextStream("q", false, "s"),
    { query: "q", caseSensitive: false, searchId: "s" },
  ],
  ["cancel_project_text_search", () => commands.cancelProjectTextSearch("s"), { searchId: "s" }],
  [
    "validate_agent_workspace_path",
    () => commands.validateAgentWorkspacePath("/a", false),
    { path: "/a", allowCredentialFiles: false },
  ],
  [
    "filter_agent_workspace_paths",
    () => commands.filterAgentWorkspacePaths(["/a"], true),
    { paths: ["/a"], allowCredentialFiles: true },
  ],
  [
    "validate_agent_external_read_path",
    () => commands.validateAgentExternalReadPath("/a", true),
    { path: "/a", directory: true },
  ],
  ["list_agent_external_folder", () => commands.listAgentExternalFolder("/d"), { path: "/d" }],
  ["get_workspace_map", () => commands.getWorkspaceMap(true), { includeCredentialFiles: true }],
  ["find_directories", () => commands.findDirectories("p", "/d"), { pattern: "p", path: "/d" }],
  [
    "search_files_regex",
    () => commands.searchFilesRegex("p", "/d", "content", true, false),
    { pattern: "p", path: "/d", mode: "content", caseSensitive: true, includeCredentialFiles: false },
  ],
  [
    "create_terminal",
    () => commands.createTerminal("t", "/c", 24, 80),
    { id: "t", cwd: "/c", rows: 24, cols: 80 },
  ],
  ["write_to_terminal", () => commands.writeToTerminal("t", "ls\r"), { id: "t", data: "ls\r" }],
  ["resize_terminal", () => commands.resizeTerminal("t", 24, 80), { id: "t", rows: 24, cols: 80 }],
  ["close_terminal", () => commands.closeTerminal("t"), { id: "t" }],
  ["list_terminals", () => commands.listTerminals(), {}],
  [
    "acknowledge_terminal_output",
    () => commands.acknowledgeTerminalOutput("t", 7),
    { id: "t", sequence: 7 },
  ],
  ["run_git_command", () => commands.runGitCommand(["status"], "/c"), { args: ["status"], cwd: "/c" }],
  ["find_git_checkouts", () => commands.findGitCheckouts("/r", 2), { root: "/r", maxDepth: 2 }],
  ["github_git_credential_status", () => commands.githubGitCredentialStatus(), {}],
  [
    "github_git_store_credential",
    () => commands.githubGitStoreCredential("u", "t"),
    { username: "u", token: "t" },
  ],
  ["github_git_forget_credential", () => commands.githubGitForgetCredential(), {}],
  [
    "stream_local_ai",
    () => commands.streamLocalAi("r", "http://127.0.0.1:1/", { a: "b" }, null),
    { requestId: "r", url: "http://127.0.0.1:1/", headers: { a: "b" }, body: null },
  ],
  ["cancel_local_ai_stream", () => commands.cancelLocalAiStream("r"), { requestId: "r" }],
  ["generate", () => commands.generate("p"), { prompt: "p" }],
  ["bundled_lsp_paths", () => commands.bundledLspPaths("python"), { lang: "python" }],
  ["component_preview_runner_path", () => commands.componentPreviewRunnerPath(), {}],
  [
    "validate_python_syntax",
    () => commands.validatePythonSyntax("x=1", "/a.py"),
    { source: "x=1", path: "/a.py" },
  ],
  ["lan_share_start", () => commands.lanShareStart("d"), { deviceName: "d" }],
  ["lan_share_stop", () => commands.lanShareStop(), {}],
  ["lan_share_status", () => commands.lanShareStatus(), {}],
  ["lan_share_inbox", () => commands.lanShareInbox(), {}],
  ["lan_share_validate_files", () => commands.lanShareValidateFiles(["/a"]), { filePaths: ["/a"] }],
  [
    "lan_share_send",
    () => commands.lanShareSend(sharePeer, "t", "m", "ts", ["/a"]),
    { peer: sharePeer, title: "t", message: "m", codeLanguage: "ts", filePaths: ["/a"] },
  ],
  [
    "lan_collab_start",
    () => commands.lanCollabStart("d", "r", "p", "u", "b", "l"),
    { deviceName: "d", roomName: "r", projectName: "p", remoteUrl: "u", branchName: "b", leadRole: "l" },
  ],
  ["lan_collab_stop", () => commands.lanCollabStop(), {}],
  ["lan_collab_status", () => commands.lanCollabStatus(), {}],
  ["lan_collab_messages", () => commands.lanCollabMessages(), {}],
  ["lan_collab_leave_room", () => commands.lanCollabLeaveRoom(), {}],
  [
    "lan_collab_join_room",
    () => commands.lanCollabJoinRoom(collabPeer, "d"),
    { peer: collabPeer, deviceName: "d" },
  ],
  [
    "lan_collab_send_message",
    () => commands.lanCollabSendMessage("FRONTEND", "note", "hi"),
    { senderRole: "FRONTEND", kind: "note", body: "hi" },
  ],
  ["start_games_server", () => commands.startGamesServer(), {}],
];

describe("command wrappers", () => {
  it("cover the 87 commands, each once", () => {
    expect(new Set(commandTable.map(([name]) => name)).size).toBe(87);
    expect(commandTable).toHaveLength(87);
    // Every exported wrapper's command has its row: call them all and compare
    // the system commands they send (service requests carry a module field).
    shell = new FakeShell({ autoEvents: false });
    for (const wrapper of Object.values(commands)) {
      if (typeof wrapper === "function") void (wrapper as () => Promise<unknown>)();
    }
    const sent = shell.messages.filter((message) => message.__module === undefined);
    expect(sent.map((message) => message.cmd).sort()).toEqual(
      commandTable.map(([name]) => name).sort(),
    );
  });

  it.each(commandTable)("%s is one invoke with its camelCase keys", async (name, call, args) => {
    shell = new FakeShell();
    const pending = call();
    expect(shell.messages).toHaveLength(1);
    const { cmd, callback, error, ...sent } = shell.messages[0]!;
    expect(cmd).toBe(name);
    expect(sent).toEqual(args);
    shell.reject(shell.messages[0]!, "refused");
    await expect(pending).rejects.toBe("refused");
    expect(pageFunctionNames()).not.toContain(`_${callback}`);
    expect(pageFunctionNames()).not.toContain(`_${error}`);
  });
});
