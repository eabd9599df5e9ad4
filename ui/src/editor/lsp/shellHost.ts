// A language server's process through the shell's process service.

import { spawnProgram } from "../../invoke";
import type { LspHost } from "./lspClient";

export const spawnWithShell: LspHost["spawn"] = (program, args, cwd, _sidecar, handlers) =>
  spawnProgram(program, args, cwd, (event) => {
    if (event.event === "stdout") handlers.stdout(event.data);
    else if (event.event === "stderr") handlers.stderr(event.data);
    else if (event.event === "terminated") handlers.close(event.code);
  });
