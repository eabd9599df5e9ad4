// Page entry: the stale-key clean-up, then the boot order — platform on the
// document, the settings store beside crash recovery's native record and the
// launch project, health reporting, the theme, then the first render; once the
// window has settled, an earlier run's leftover temporary files go. The native
// page-load hook reveals the window on its own.

import { StrictMode, useLayoutEffect } from "react";
import { createRoot } from "react-dom/client";
import { AppShell } from "./AppShell";
import { type CrashReport, installCrashRecovery } from "../frame/crashRecovery";
import { installRendererHealthReporting, pageHealthChannel } from "../frame/health";
import { initializePersistentSettings, purgeStaleKeys, settings } from "../frame/settings";
import { applyStartupTheme } from "../frame/themes";
import { installLoadFailureListeners } from "../frame/loadFailures";
import "../frame/themes.css";
import "./shell.css";
import { whenSettled } from "../frame/settle";
import { askLaunchProject, startWorkspace } from "../workspace";
import { carryOverEarlierEditorKeys } from "../editor";
import { connectLayers } from "./wiring";
import { firstScreenRendered } from "./lazyRegions";

settings.forgetAtStart(purgeStaleKeys());
connectLayers();

function platformName(): string {
  const text = navigator.platform.toLowerCase();
  if (text.includes("win")) return "windows";
  if (text.includes("mac")) return "macos";
  return "linux";
}

async function boot() {
  document.documentElement.dataset.platform = platformName();
  // The settings read, the earlier run's record and the launch project travel together.
  const settingsReady = initializePersistentSettings();
  const crashRecovery = installCrashRecovery(settingsReady);
  askLaunchProject();
  await settingsReady;
  carryOverEarlierEditorKeys();
  // Provider keys from the keyring into memory before any model call; the
  // model clients come with them, outside the first screen's script.
  void import("../assistant/models/providerKeys").then(({ initializeProviderKeys }) => initializeProviderKeys());
  installRendererHealthReporting(pageHealthChannel());
  window.addEventListener("contextmenu", (event) => event.preventDefault());
  installLoadFailureListeners();
  applyStartupTheme();
  startWorkspace();
  whenSettled(
    () =>
      void import("./leftoverTemporaries")
        .then(({ removeLeftoverTemporaries }) => removeLeftoverTemporaries())
        .catch((failure: unknown) => console.warn("[Start] Leftover temporary files were not removed:", failure)),
  );
  const container = document.getElementById("root");
  if (!container) return;
  const root = createRoot(container);
  const render = (crashReport: CrashReport | null) =>
    root.render(
      <StrictMode>
        <AppShell crashReport={crashReport} />
        <FirstCommit />
      </StrictMode>,
    );
  // The earlier run's report may need its own file writes; the window does not wait for them.
  render(null);
  void crashRecovery.then((report) => report && render(report));
}

/** Marks the first render of the interface: the static start screen can go. */
function FirstCommit() {
  useLayoutEffect(() => {
    dismissLaunchScreen();
    firstScreenRendered();
  }, []);
  return null;
}

/**
 * The static start screen of the page's HTML: two frames after the interface
 * is drawn beneath it, it lets clicks through and fades out ("is-ready").
 */
function dismissLaunchScreen() {
  const screen = document.getElementById("tovrane-launch-screen");
  if (!screen || screen.dataset.leaving) return;
  screen.dataset.leaving = "true";
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      screen.classList.add("is-ready");
      const remove = () => screen.remove();
      screen.addEventListener("transitionend", remove, { once: true });
      setTimeout(remove, 300);
    }),
  );
}

void boot();
