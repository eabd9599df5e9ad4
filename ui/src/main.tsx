// Page entry: mounts the shell page. The native page-load hook reveals the
// window on its own; nothing here takes part in that.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { ShellPage } from "./shell/ShellPage";
import "./shell/shell.css";

const container = document.getElementById("root");
if (container) {
  createRoot(container).render(
    <StrictMode>
      <ShellPage />
    </StrictMode>,
  );
}
