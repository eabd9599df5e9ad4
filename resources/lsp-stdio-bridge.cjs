#!/usr/bin/env node
// Runs one language server and relays its standard streams for the editor:
//   node lsp-stdio-bridge.cjs <server script> [server arguments...]
// The client's framed messages pass from our standard input to the server
// unchanged; every piece of the server's standard output is written as one
// line "TOVRANE_LSP_B64:" + base64 of its bytes, so a line-based reader of
// this process loses nothing. The bridge exits when the server exits.
"use strict";

const { spawn } = require("node:child_process");

const [serverScript, ...serverArguments] = process.argv.slice(2);
if (!serverScript) {
  process.stderr.write("usage: lsp-stdio-bridge.cjs <server script> [arguments...]\n");
  process.exit(2);
}

const server = spawn(process.execPath, [serverScript, ...serverArguments], {
  cwd: process.cwd(),
  stdio: ["pipe", "pipe", "inherit"],
});

process.stdin.pipe(server.stdin);
server.stdin.on("error", () => {});
server.stdout.on("data", (bytes) => {
  process.stdout.write(`TOVRANE_LSP_B64:${bytes.toString("base64")}\n`);
});
server.on("error", (error) => {
  process.stderr.write(`lsp-stdio-bridge: cannot start ${serverScript}: ${error.message}\n`);
  process.exit(1);
});
server.on("exit", (code, signal) => {
  process.exit(code ?? (signal ? 1 : 0));
});
