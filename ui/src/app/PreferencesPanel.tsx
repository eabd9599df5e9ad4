// The Preferences panel: floating or full window, a section list on the left
// and the chosen section on the right (loaded on first use, PreferencesHost.tsx). The frame's own sections (App Settings,
// Keyboard Shortcuts, Developer, Diagnostics) are here; the sections other
// subsystems fill are labelled empty regions until they are built.

import * as Dialog from "@radix-ui/react-dialog";
import { Maximize2, Minimize2, X } from "lucide-react";
import { lazy, Suspense, useEffect, useState } from "react";
import { AiSettingsPage, isAiSettingsPage } from "../assistant/settings";
import { EmptyRegion } from "../components/EmptyRegion";
import { useReturnFocus } from "../components/returnFocus";
import { CopilotSection } from "../assistant/quillet";
import { Switch } from "../components/Switch";
import { RadioList } from "../components/RadioList";
import {
  APP_VERSION,
  crashKindLabel,
  type CrashReport,
  DIALOG_SWITCH_KEY,
  readLatestCrashReport,
  REPORT_RECORDED_EVENT,
} from "../frame/crashRecovery";
import { GuideSection } from "./guide/GuideSection";
import { RegionLoading } from "./lazyRegions";
import { AppUpdatesSection, useUpdateAvailable } from "./updates/UpdateSurfaces";
import { CloudSettingsGroup } from "./account/CloudSettings";
import { ProfileSection } from "./account/ProfileSection";
import { useOneShotSections } from "./account/preferencesKeys";
import { HOME_STYLE_KEY, readHomeStyle, setHomeStyle } from "./homeData";
import {
  closePreferences,
  localModelsActive,
  type SectionId,
  selectSection,
  setDisplayMode,
  updateFeatureSettings,
  useFeatureSettings,
  usePreferences,
} from "../frame/preferencesStore";
import { getPersistentSetting, setPersistentSetting } from "../frame/settings";
import { displayKeys, SHORTCUTS } from "../frame/shortcuts";
import { applyTheme, currentThemeId, THEME_CHANGED_EVENT, THEMES } from "../frame/themes";
import { dragHandlers } from "./TitleBar";
import { onWindowEvent } from "../base/windowEvents";

const SECTIONS: { id: SectionId; label: string; localOnly?: boolean }[] = [
  { id: "app", label: "App Settings" },
  { id: "chat", label: "Chat" },
  { id: "guide", label: "Guide" },
  { id: "profile", label: "Tovrane Profile" },
  { id: "local", label: "Local Engine", localOnly: true },
  { id: "nearby", label: "Corvelle" },
  { id: "byok", label: "Search Keys", localOnly: true },
  { id: "models", label: "Models" },
  { id: "permissions", label: "Permissions" },
  { id: "editor", label: "Editor" },
  { id: "features", label: "Editor Features" },
  { id: "copilot", label: "Copilot" },
  { id: "languages", label: "Language Servers" },
  { id: "shortcuts", label: "Keyboard Shortcuts" },
  { id: "developer", label: "Developer" },
  { id: "updates", label: "App Updates" },
  { id: "diagnostics", label: "Diagnostics" },
];

export function PreferencesPanel() {
  const { section, displayMode } = usePreferences();
  const features = useFeatureSettings();
  const updateAvailable = useUpdateAvailable();
  const local = localModelsActive(features);
  const full = displayMode === "fullscreen";
  const returnFocus = useReturnFocus();
  useOneShotSections();
  useEffect(() => {
    if (!local && (section === "local" || section === "byok")) selectSection("developer");
  }, [local, section]);
  const sections = SECTIONS.filter((entry) => !entry.localOnly || local);
  const current = sections.find((entry) => entry.id === section) ?? sections[0]!;
  return (
    <Dialog.Root open onOpenChange={(next) => !next && closePreferences()}>
      <Dialog.Portal>
        {!full && <Dialog.Overlay className="dialog-backdrop preferences-backdrop" />}
        <Dialog.Content
          className={`preferences ${full ? "fullscreen" : "modal"}`}
          data-testid="preferences"
          // Only its close button closes it: Escape and a press outside (the
          // backdrop, or the title bar beside the full-screen page) do nothing.
          onEscapeKeyDown={(event) => event.preventDefault()}
          onInteractOutside={(event) => event.preventDefault()}
          onCloseAutoFocus={returnFocus}
        >
          {full && <div className="preferences-drag" {...dragHandlers} />}
          <header className="preferences-header">
            <div>
              <Dialog.Title>Preferences</Dialog.Title>
              <Dialog.Description>
                {full ? "Full-screen settings page" : "Models, accounts, keys, and agent permissions"}
              </Dialog.Description>
            </div>
            <button
              type="button"
              className="preferences-mode"
              title={full ? "Use floating preferences" : "Use full-screen preferences"}
              onClick={() => setDisplayMode(full ? "modal" : "fullscreen")}
            >
              {full ? <Minimize2 size={14} aria-hidden /> : <Maximize2 size={14} aria-hidden />}
              {full ? "Floating" : "Full screen"}
            </button>
            <Dialog.Close
              className="icon-button"
              aria-label={full ? "Back to app" : "Close preferences"}
              title={full ? "Back to app" : "Close preferences"}
            >
              <X size={16} aria-hidden />
            </Dialog.Close>
          </header>
          <div className="preferences-body">
            <nav className="preferences-sections" aria-label="Sections" data-keep-clear="beside">
              <p className="dialog-caption">Sections</p>
              {sections.map((entry) => (
                <button
                  key={entry.id}
                  type="button"
                  className={entry.id === current.id ? "active" : ""}
                  aria-current={entry.id === current.id ? "page" : undefined}
                  onClick={() => selectSection(entry.id)}
                >
                  {entry.label}
                  {entry.id === "developer" && features.developerMode && <span className="badge">ON</span>}
                  {entry.id === "updates" && updateAvailable && (
                    <span className="update-dot" role="img" aria-label="Update available" />
                  )}
                </button>
              ))}
              <p className="preferences-version">Tovrane v{APP_VERSION}</p>
            </nav>
            <div className="preferences-content" data-testid="preferences-content">
              <Suspense fallback={<RegionLoading />}>
                <Section id={current.id} label={current.label} />
              </Suspense>
            </div>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

// The editor's own sections come with the editor's module.
const editorSections = () => import("../editor/lazy");
const EditorSettingsSection = lazy(() =>
  editorSections().then((module) => ({ default: module.EditorSettingsSection })),
);
const LanguageServersSection = lazy(() =>
  editorSections().then((module) => ({ default: module.LanguageServersSection })),
);
const CodeMapSettings = lazy(() => editorSections().then((module) => ({ default: module.CodeMapSettings })));
const ComponentPreviewSettings = lazy(() =>
  editorSections().then((module) => ({ default: module.ComponentPreviewSettings })),
);
const SharePanel = lazy(() => import("../lan/lazy").then((module) => ({ default: module.SharePanel })));

function Section({ id, label }: { id: SectionId; label: string }) {
  switch (id) {
    case "app":
      return <AppSection />;
    case "guide":
      return <GuideSection />;
    case "profile":
      return <ProfileSection />;
    case "shortcuts":
      return <ShortcutsSection />;
    case "developer":
      return <DeveloperSection />;
    case "features":
      return <EditorFeaturesSection />;
    case "editor":
      return <EditorSettingsSection />;
    case "diagnostics":
      return <DiagnosticsSection />;
    case "nearby":
      return <SharePanel />;
    case "languages":
      return <LanguageServersSection />;
    case "copilot":
      return <CopilotSection />;
    case "updates":
      return <AppUpdatesSection />;
    default:
      if (isAiSettingsPage(id)) return <AiSettingsPage id={id} />;
      return <EmptyRegion label={label} />;
  }
}

function AppSection() {
  const [theme, setTheme] = useState(currentThemeId);
  const [homeStyle, setHomeStyleState] = useState(readHomeStyle);
  useEffect(() => {
    return onWindowEvent(THEME_CHANGED_EVENT, (id) => setTheme(String(id)));
  }, []);
  return (
    <section aria-labelledby="app-settings-heading">
      <h2 id="app-settings-heading">App Settings</h2>
      <p className="section-text">Appearance and general Tovrane behavior.</p>
      <CloudSettingsGroup />
      <h3>App Theme</h3>
      <p className="section-text">Changes the global workspace palette.</p>
      <div className="theme-grid" role="radiogroup" aria-label="App Theme">
        {THEMES.map((entry) => (
          <button
            key={entry.id}
            type="button"
            role="radio"
            aria-checked={entry.id === theme}
            className={`theme-choice${entry.id === theme ? " selected" : ""}`}
            onClick={() => setTheme(applyTheme(entry.id))}
          >
            <span className="theme-swatch" data-swatch={entry.id} aria-hidden>
              <span />
              <span />
              <span />
            </span>
            <strong>{entry.label}</strong>
            <span className="theme-description">{entry.description}</span>
          </button>
        ))}
      </div>
      <h3>Welcome Screen</h3>
      <p className="section-text">How much Tovrane shows about your projects before you open one.</p>
      <RadioList
        label="Welcome screen"
        name="home-view-style"
        settingKey={HOME_STYLE_KEY}
        choices={[
          ["simple", "Simple", "Your last project and a Continue button. Best if you don’t use Git."],
          ["detailed", "Detailed", "Adds branches, uncommitted changes, the last commit and folder paths."],
        ]}
        value={homeStyle}
        onChange={(value) => {
          setHomeStyle(value);
          setHomeStyleState(value);
        }}
      />
    </section>
  );
}

function ShortcutsSection() {
  return (
    <section aria-labelledby="shortcuts-heading">
      <h2 id="shortcuts-heading">Keyboard Shortcuts</h2>
      <p className="section-text">
        Command uses Ctrl on Windows and Linux. Editor shortcuts apply while the code editor is focused.
      </p>
      <table className="shortcut-table">
        <tbody>
          {SHORTCUTS.map((entry) => (
            <tr key={entry.id}>
              <td>
                <strong>{entry.command}</strong>
                <span className="section-text">{entry.description}</span>
              </td>
              <td className="shortcut-category">{entry.category}</td>
              <td>
                <kbd>{displayKeys(entry.keys)}</kbd>
              </td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  );
}

function EditorFeaturesSection() {
  return (
    <section aria-labelledby="features-heading">
      <h2 id="features-heading">Editor Features</h2>
      <p className="section-text">Extra views of the open file. Everything here starts off.</p>
      <ComponentPreviewSettings />
      <CodeMapSettings />
    </section>
  );
}

function DeveloperSection() {
  const features = useFeatureSettings();
  return (
    <section aria-labelledby="developer-heading">
      <h2 id="developer-heading">Developer</h2>
      <p className="section-text">
        Advanced options for people who run their own models or want early features. Everything here starts off.
      </p>
      <Switch
        title="Developer mode"
        text="Shows the advanced options below."
        checked={features.developerMode}
        onChange={(on) => updateFeatureSettings({ developerMode: on })}
      />
      {features.developerMode && (
        <div className="indented">
          <Switch
            title="Local models"
            text="Run models on your own machine or server (Ollama, LM Studio, vLLM). Adds Local Engine and Search Keys to Settings, and a Local tab to the model picker."
            checked={features.localModels}
            onChange={(on) => updateFeatureSettings({ localModels: on })}
          />
          <p className="section-text">More advanced features will appear here as they are added.</p>
        </div>
      )}
    </section>
  );
}

function DiagnosticsSection() {
  const [enabled, setEnabled] = useState(() => getPersistentSetting(DIALOG_SWITCH_KEY) === "true");
  const [report, setReport] = useState<CrashReport | null>(readLatestCrashReport);
  const [copied, setCopied] = useState<string | null>(null);
  useEffect(() => {
    return onWindowEvent(REPORT_RECORDED_EVENT, setReport);
  }, []);
  useEffect(() => {
    if (copied === null) return undefined;
    const timer = setTimeout(() => setCopied(null), 1800);
    return () => clearTimeout(timer);
  }, [copied]);
  return (
    <section aria-labelledby="diagnostics-heading">
      <h2 id="diagnostics-heading">Diagnostics</h2>
      <p className="section-text">Local crash records and startup recovery behavior.</p>
      <Switch
        title="Show crash recovery on startup"
        text="Off by default. When enabled, Tovrane shows a recovery dialog once after a real crash: an interface crash, a native panic, or a run that stopped without closing normally. Quitting, restarting and updating never count. Reports are still saved locally when this is off."
        checked={enabled}
        onChange={(on) => {
          setEnabled(on);
          setPersistentSetting(DIALOG_SWITCH_KEY, on ? "true" : "false").catch(() => undefined);
        }}
      />
      <h3>Latest crash report</h3>
      <p className="section-text">Stored only on this device. Project files, prompts, and API keys are not included.</p>
      {report === null ? (
        <p>No local crash report has been recorded.</p>
      ) : (
        <>
          <dl className="report-rows">
            <dt>Time</dt>
            <dd>{new Date(report.createdAt).toLocaleString()}</dd>
            <dt>Type</dt>
            <dd>{crashKindLabel(report.kind)}</dd>
            {report.appVersion && (
              <>
                <dt>Version</dt>
                <dd>{report.appVersion}</dd>
              </>
            )}
            <dt>Reason</dt>
            <dd>{report.message}</dd>
            {report.stack && (
              <>
                <dt>Stack</dt>
                <dd>
                  <pre>{report.stack}</pre>
                </dd>
              </>
            )}
            {report.reportPath && (
              <>
                <dt>File</dt>
                <dd>{report.reportPath}</dd>
              </>
            )}
          </dl>
          <button
            type="button"
            onClick={() =>
              void navigator.clipboard.writeText(JSON.stringify(report, null, 2)).then(
                () => setCopied("Copied"),
                () => setCopied("Copy failed"),
              )
            }
          >
            {copied ?? "Copy latest report"}
          </button>
        </>
      )}
    </section>
  );
}
