// The home view of a window without a project: a greeting, the way back into
// the last project, the ways to start, and the recent and pinned projects.
// Opening runs through the window's project controller (frame/project.ts);
// what the controller cannot do yet is shown disabled.

import * as DropdownMenu from "@radix-ui/react-dropdown-menu";
import {
  AlertTriangle,
  Download,
  ExternalLink,
  FileCode2,
  Folder,
  FolderOpen,
  MoreHorizontal,
  Plus,
  Search,
} from "lucide-react";
import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState } from "react";
import { homeDir, openPathExternal } from "../invoke";
import { chooseFolder } from "../frame/pathChooser";
import {
  changesText,
  greeting,
  HOME_STYLE_EVENT,
  homeRelativeTime,
  loadProjectDetails,
  loadQueued,
  pinProject,
  type ProjectDetails,
  readHomeStyle,
  readPinnedProjects,
  readRecentProjects,
  RECENT_CHANGED_EVENT,
  type RecentProject,
  relocateProject,
  removeProject,
  shortenPath,
} from "./homeData";
import { openPreferences } from "../frame/preferencesStore";
import { openDocumentation } from "../frame/actions";
import { openFeedback } from "../frame/helpDialogs";
import { DropOverlay, useFolderDrop } from "./FolderDrop";
import {
  canControlProject,
  canCreateProjects,
  createProject,
  loadProject,
  openNewWindow,
  openProject,
  useWindowProject,
} from "../frame/project";
import { displayKeys, isMacPlatform } from "../frame/shortcuts";
import { dragHandlers } from "./TitleBar";
import { WindowControls } from "./WindowControls";
import { onWindowEvent } from "../base/windowEvents";
import { RegionLoading } from "./lazyRegions";
import { UnavailableProjectNotice } from "../workspace";

// Details live as long as the page: each path is looked at once.
// Shown on request only: their modules (and the project templates) load then.
const CloneDialog = lazy(() => import("./CloneDialog").then((module) => ({ default: module.CloneDialog })));
const NewProjectForm = lazy(() => import("../workspace/lazy").then((module) => ({ default: module.NewProjectForm })));

const detailsCache = new Map<string, ProjectDetails>();
const requested = new Set<string>();

function useLists() {
  const read = () => ({ recent: readRecentProjects(), pinned: readPinnedProjects() });
  const [lists, setLists] = useState(read);
  useEffect(() => {
    return onWindowEvent(RECENT_CHANGED_EVENT, () => setLists(read()));
  }, []);
  return lists;
}

function useNow(): number {
  const [now, setNow] = useState(Date.now);
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function useHome(): string | null {
  const [home, setHome] = useState<string | null>(null);
  useEffect(() => {
    let live = true;
    homeDir().then(
      (path) => live && setHome(path),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, []);
  return home;
}

function useDetails(paths: readonly string[], lastPath: string | null): ReadonlyMap<string, ProjectDetails> {
  const [, setVersion] = useState(0);
  const key = paths.join("\n");
  useEffect(() => {
    const listed = key === "" ? [] : key.split("\n");
    const wanted = [...(lastPath ? [lastPath] : []), ...listed].filter((path) => !requested.has(path));
    wanted.forEach((path) => requested.add(path));
    if (wanted.length === 0) return;
    void loadQueued(wanted, 3, async (path) => {
      detailsCache.set(path, await loadProjectDetails(path, path === lastPath));
      setVersion((value) => value + 1);
    });
  }, [key, lastPath]);
  return detailsCache;
}

function KindIcon({ details }: { details: ProjectDetails | undefined }) {
  if (details?.missing) return <AlertTriangle size={16} className="mark warning" aria-hidden />;
  if (!details?.kind || details.kind.id === "folder") return <Folder size={16} className="mark" aria-hidden />;
  return <FileCode2 size={16} className="mark accent" aria-hidden />;
}

/** Folder picker at the old parent, then the entry moves and the folder opens. */
async function locate(project: RecentProject) {
  const parent = project.path.replace(/[\\/]+$/, "").replace(/[\\/][^\\/]*$/, "");
  try {
    const chosen = await chooseFolder("Locate project folder", parent || undefined);
    if (!chosen) return;
    detailsCache.delete(chosen);
    requested.delete(chosen);
    relocateProject(project.path, chosen);
    loadProject(chosen);
  } catch (failure) {
    console.error("Could not locate the project folder:", failure);
  }
}

// A right-click's menu keeps this far from the right and bottom edges, so it fits whole.
const POINTER_MENU_ROOM = { right: 216, bottom: 220 };

/** Where a right-click at (x, y) places the menu's corner. */
export function pointerMenuPlace(x: number, y: number, width: number, height: number) {
  return {
    left: Math.max(0, Math.min(x, width - POINTER_MENU_ROOM.right)),
    top: Math.max(0, Math.min(y, height - POINTER_MENU_ROOM.bottom)),
  };
}

function ProjectMenuItems(props: { project: RecentProject; details: ProjectDetails | undefined; pinned: boolean }) {
  const { project, details, pinned } = props;
  const controlled = canControlProject();
  return (
    <>
      {details?.missing ? (
        <DropdownMenu.Item className="menu-item" disabled={!controlled} onSelect={() => void locate(project)}>
          Locate folder…
        </DropdownMenu.Item>
      ) : (
        <>
          <DropdownMenu.Item className="menu-item" disabled={!controlled} onSelect={() => loadProject(project.path)}>
            Open
          </DropdownMenu.Item>
          <DropdownMenu.Item className="menu-item" onSelect={() => void openNewWindow(project.path)}>
            Open in new window
          </DropdownMenu.Item>
          <DropdownMenu.Item
            className="menu-item"
            onSelect={() =>
              void openPathExternal(project.path).catch((failure: unknown) =>
                console.error("Could not show the folder:", failure),
              )
            }
          >
            {isMacPlatform() ? "Reveal in Finder" : "Show in folder"}
          </DropdownMenu.Item>
        </>
      )}
      <DropdownMenu.Separator className="menu-line" />
      <DropdownMenu.Item className="menu-item" onSelect={() => pinProject(project.path, !pinned)}>
        {pinned ? "Unpin" : "Pin to top"}
      </DropdownMenu.Item>
      <DropdownMenu.Item className="menu-item" onSelect={() => removeProject(project.path)}>
        Remove from list
      </DropdownMenu.Item>
    </>
  );
}

/** Closes an open menu when the window loses the focus. */
function useCloseOnWindowBlur(open: boolean, close: () => void) {
  useEffect(() => {
    if (!open) return undefined;
    window.addEventListener("blur", close);
    return () => window.removeEventListener("blur", close);
  }, [open, close]);
}

/** The "⋯" button's menu, under the button. */
function ProjectMenu(props: {
  project: RecentProject;
  details: ProjectDetails | undefined;
  pinned: boolean;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const { project, onOpenChange } = props;
  const close = useCallback(() => onOpenChange(false), [onOpenChange]);
  useCloseOnWindowBlur(props.open, close);
  return (
    <DropdownMenu.Root open={props.open} onOpenChange={onOpenChange}>
      <DropdownMenu.Trigger className="icon-button" aria-label={`More actions for ${project.name}`}>
        <MoreHorizontal size={14} aria-hidden />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content className="menu-list" align="end" sideOffset={4} collisionPadding={8}>
          <ProjectMenuItems project={project} details={props.details} pinned={props.pinned} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

/**
 * The same menu opened by a right-click, its corner at the pointer. The
 * right button's release that follows the press (the menu opens on the
 * press on Linux) chooses nothing: only a release after a press inside the
 * menu is a click.
 */
function PointerProjectMenu(props: {
  project: RecentProject;
  details: ProjectDetails | undefined;
  pinned: boolean;
  at: { left: number; top: number };
  onClose: () => void;
  /** Where the focus goes back to once the menu closes. */
  returnFocus: () => void;
}) {
  const pressed = useRef(false);
  useCloseOnWindowBlur(true, props.onClose);
  return (
    <DropdownMenu.Root open onOpenChange={(open) => !open && props.onClose()}>
      <DropdownMenu.Trigger asChild>
        <span className="pointer-menu-anchor" style={{ left: props.at.left, top: props.at.top }} aria-hidden />
      </DropdownMenu.Trigger>
      <DropdownMenu.Portal>
        <DropdownMenu.Content
          className="menu-list"
          side="bottom"
          align="start"
          sideOffset={0}
          collisionPadding={8}
          data-testid="project-pointer-menu"
          onPointerDownCapture={() => {
            pressed.current = true;
          }}
          onPointerUpCapture={(event) => {
            if (!pressed.current) event.preventDefault();
          }}
          onCloseAutoFocus={(event) => {
            event.preventDefault();
            props.returnFocus();
          }}
        >
          <ProjectMenuItems project={props.project} details={props.details} pinned={props.pinned} />
        </DropdownMenu.Content>
      </DropdownMenu.Portal>
    </DropdownMenu.Root>
  );
}

function ProjectRow(props: {
  project: RecentProject;
  index: number;
  details: ProjectDetails | undefined;
  pinned: boolean;
  detailed: boolean;
  home: string | null;
  now: number;
}) {
  const { project, details, detailed } = props;
  const [menuOpen, setMenuOpen] = useState(false);
  const [pointerAt, setPointerAt] = useState<{ left: number; top: number } | null>(null);
  const closePointerMenu = useCallback(() => setPointerAt(null), []);
  const mainButton = useRef<HTMLButtonElement>(null);
  const missing = details?.missing === true;
  const controlled = canControlProject();
  const activate = () => (missing ? void locate(project) : loadProject(project.path));
  const kindLabel = details?.kind && details.kind.id !== "folder" ? details.kind.label : "Folder";
  return (
    <li
      className={`project-row${missing ? " missing" : ""}`}
      onContextMenu={(event) => {
        event.preventDefault();
        setMenuOpen(false);
        setPointerAt(pointerMenuPlace(event.clientX, event.clientY, window.innerWidth, window.innerHeight));
      }}
    >
      <button
        ref={mainButton}
        type="button"
        className="project-row-main"
        disabled={!controlled}
        title={controlled ? undefined : "Opening projects is not available yet"}
        onClick={activate}
      >
        <KindIcon details={details} />
        <span className="project-row-text">
          <strong>{project.name}</strong>
          <span className="project-row-sub">
            {missing && <span className="warning-text">Folder not found</span>}
            {detailed && details?.git && (
              <span
                className="branch-chip"
                title={details.git.changes > 0 ? changesText(details.git.changes) : "No uncommitted changes"}
              >
                {details.git.branch}
                {details.git.changes > 0 && <span className="change-dot" aria-hidden />}
              </span>
            )}
            <span className="project-row-path">
              {detailed || missing ? shortenPath(project.path, props.home) : kindLabel}
            </span>
          </span>
        </span>
      </button>
      {missing ? (
        <span className="project-row-end">
          <button type="button" disabled={!controlled} onClick={() => void locate(project)}>
            Locate…
          </button>
          <button type="button" onClick={() => removeProject(project.path)}>
            Remove
          </button>
        </span>
      ) : (
        <span className="project-row-end">
          <time>{homeRelativeTime(project.lastOpened, props.now)}</time>
          {props.index < 9 && <kbd>{displayKeys(`⌘${props.index + 1}`)}</kbd>}
        </span>
      )}
      <ProjectMenu
        project={project}
        details={details}
        pinned={props.pinned}
        open={menuOpen}
        onOpenChange={setMenuOpen}
      />
      {pointerAt && (
        <PointerProjectMenu
          project={project}
          details={details}
          pinned={props.pinned}
          at={pointerAt}
          onClose={closePointerMenu}
          returnFocus={() => mainButton.current?.focus({ preventScroll: true })}
        />
      )}
    </li>
  );
}

function StartCard(props: { title: string; text: string; keys: string; icon: React.ReactNode; onClick?: () => void }) {
  const enabled = props.onClick !== undefined;
  return (
    <button
      type="button"
      className="start-card"
      disabled={!enabled}
      title={enabled ? undefined : `${props.title}: not available yet`}
      onClick={props.onClick}
    >
      {props.icon}
      <strong>{props.title}</strong>
      <span className="section-text">{props.text}</span>
      <kbd>{displayKeys(props.keys)}</kbd>
    </button>
  );
}

export function HomeView() {
  const { recent, pinned } = useLists();
  const [style, setStyle] = useState(readHomeStyle);
  const [query, setQuery] = useState("");
  const search = useRef<HTMLInputElement>(null);
  const continueButton = useRef<HTMLButtonElement>(null);
  const now = useNow();
  const home = useHome();
  const { controlled } = useWindowProject();
  const [creating, setCreating] = useState(false);
  const [cloning, setCloning] = useState(false);
  const canCreate = controlled && canCreateProjects();
  const dragging = useFolderDrop(loadProject);

  useEffect(() => {
    return onWindowEvent(HOME_STYLE_EVENT, () => setStyle(readHomeStyle()));
  }, []);

  const needle = query.trim().toLowerCase();
  const matching = useMemo(
    () =>
      recent.filter((project) => {
        if (needle === "") return true;
        const details = detailsCache.get(project.path);
        const fields = [project.name, project.path, details?.kind?.label ?? "", details?.git?.branch ?? ""];
        return fields.some((field) => field.toLowerCase().includes(needle));
      }),
    [recent, needle],
  );
  const last = recent.find((project) => detailsCache.get(project.path)?.missing !== true) ?? null;
  const details = useDetails(
    matching.slice(0, 12).map((project) => project.path),
    last?.path ?? null,
  );
  const lastDetails = last ? details.get(last.path) : undefined;
  const shownLast = lastDetails?.missing ? null : last;
  const { pinnedRows, otherRows, ordered } = useMemo(() => {
    const pinnedRows = pinned
      .map((path) => matching.find((project) => project.path === path))
      .filter((project): project is RecentProject => project !== undefined);
    const otherRows = matching.filter((project) => !pinned.includes(project.path));
    return { pinnedRows, otherRows, ordered: [...pinnedRows, ...otherRows] };
  }, [pinned, matching]);

  useEffect(() => {
    continueButton.current?.focus();
  }, [shownLast?.path]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const primary = isMacPlatform() ? event.metaKey : event.ctrlKey;
      if (event.defaultPrevented || !primary || event.altKey || cloning) return;
      const key = event.key.toLowerCase();
      if (!event.shiftKey && key === "g" && controlled) {
        event.preventDefault();
        setCloning(true);
        return;
      }
      if (!event.shiftKey && key === "n" && canCreate) {
        event.preventDefault();
        setCreating(true);
        return;
      }
      if (creating) return;
      if (!event.shiftKey && key === "f") {
        event.preventDefault();
        search.current?.focus();
      } else if (!event.shiftKey && key === "o") {
        event.preventDefault();
        openProject();
      } else if (/^[1-9]$/.test(event.key)) {
        const project = ordered[Number(event.key) - 1];
        if (!project || detailsCache.get(project.path)?.missing) return;
        event.preventDefault();
        loadProject(project.path);
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [ordered, canCreate, creating, cloning, controlled]);

  const detailed = style === "detailed";
  const rowProps = (project: RecentProject, index: number) => ({
    project,
    index,
    details: details.get(project.path),
    pinned: pinned.includes(project.path),
    detailed,
    home,
    now,
  });
  let rowIndex = 0;

  return (
    <div className="home-view" data-testid="home-view">
      <header className="home-header" {...dragHandlers}>
        <span className="home-brand" {...dragHandlers}>
          <span className="home-mark" aria-hidden>
            T
          </span>
          Tovrane
        </span>
        <div className="home-header-actions">
          <button type="button" onClick={() => void openNewWindow(null)}>
            New window
          </button>
          <button type="button" onClick={openDocumentation}>
            <ExternalLink size={14} aria-hidden /> Documentation
          </button>
          <button type="button" onClick={() => openPreferences()}>
            Settings
          </button>
        </div>
        <WindowControls compact />
      </header>
      <div className="home-body">
        <main className="home-main">
          {creating ? (
            <Suspense fallback={<RegionLoading />}>
              <NewProjectForm onCreate={createProject} onCancel={() => setCreating(false)} />
            </Suspense>
          ) : (
            <>
              <UnavailableProjectNotice />
              <p className="home-greeting">{greeting(new Date(now).getHours())}</p>
              <h1>{shownLast ? "Pick up where you left off." : "Let’s start your first project."}</h1>
              <p className="section-text">
                {shownLast
                  ? "Resume your last project, or start something new below."
                  : "Open a folder you already have, copy one from Git, or start fresh from a template."}
              </p>
              {shownLast && (
                <section className="continue-card" aria-label="Continue">
                  <KindIcon details={lastDetails} />
                  <div className="continue-text">
                    {detailed && <span className="dialog-caption">Continue</span>}
                    <strong>{shownLast.name}</strong>
                    {detailed ? (
                      <span className="section-text">{shortenPath(shownLast.path, home)}</span>
                    ) : (
                      <span className="section-text">
                        Last opened {homeRelativeTime(shownLast.lastOpened, now).toLowerCase()}
                      </span>
                    )}
                    {detailed && (
                      <span className="continue-facts">
                        {lastDetails?.kind && lastDetails.kind.id !== "folder" && <span>{lastDetails.kind.label}</span>}
                        {lastDetails?.git && <span>{lastDetails.git.branch}</span>}
                        {lastDetails?.git && <span>{changesText(lastDetails.git.changes)}</span>}
                        <span>Opened {homeRelativeTime(shownLast.lastOpened, now).toLowerCase()}</span>
                        {lastDetails?.git?.lastCommit && (
                          <span>
                            Last commit {lastDetails.git.lastCommit.subject} · {lastDetails.git.lastCommit.when}
                          </span>
                        )}
                      </span>
                    )}
                  </div>
                  {detailed && (
                    <button
                      type="button"
                      className="icon-button"
                      aria-label="Open in a new window"
                      onClick={() => void openNewWindow(shownLast.path)}
                    >
                      <ExternalLink size={14} aria-hidden />
                    </button>
                  )}
                  <button
                    ref={continueButton}
                    type="button"
                    className="primary"
                    disabled={!controlled}
                    title={controlled ? undefined : "Opening projects is not available yet"}
                    onClick={() => loadProject(shownLast.path)}
                  >
                    {detailed ? "Resume" : "Continue"}
                  </button>
                </section>
              )}
              <h2 className="home-subheading">Start something</h2>
              <div className="start-cards">
                <StartCard
                  title="Open folder"
                  text="A project that’s already on this computer"
                  keys="⌘O"
                  icon={<FolderOpen size={18} aria-hidden />}
                  onClick={controlled ? openProject : undefined}
                />
                <StartCard
                  title="Clone from Git"
                  text="Copy a repository from GitHub, GitLab or anywhere else"
                  keys="⌘G"
                  icon={<Download size={18} aria-hidden />}
                  onClick={controlled ? () => setCloning(true) : undefined}
                />
                <StartCard
                  title="New project"
                  text="Start fresh from a ready-made template"
                  keys="⌘N"
                  icon={<Plus size={18} aria-hidden />}
                  onClick={canCreate ? () => setCreating(true) : undefined}
                />
              </div>
              <p className="section-text">Tip: drop a folder anywhere on this window to open it.</p>
            </>
          )}
        </main>
        <aside className="home-projects" aria-label="Your projects">
          <h2 className="home-subheading">
            Your projects{" "}
            <span className="count">{`${recent.length} ${recent.length === 1 ? "project" : "projects"}`}</span>
          </h2>
          {recent.length === 0 ? (
            <div className="home-empty">
              <strong>No projects yet</strong>
              <p className="section-text">Projects you open show up here, so you can jump back in with one click.</p>
            </div>
          ) : (
            <>
              <label className="home-search">
                <Search size={14} aria-hidden />
                <input
                  ref={search}
                  type="search"
                  placeholder="Search projects"
                  aria-label="Search projects"
                  value={query}
                  onChange={(event) => setQuery(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === "Escape") setQuery("");
                  }}
                />
                <kbd>{displayKeys("⌘F")}</kbd>
              </label>
              {ordered.length === 0 && <p className="section-text">No projects match “{query.trim()}”</p>}
              {pinnedRows.length > 0 && (
                <>
                  <h3 className="notice-group">Pinned</h3>
                  <ul className="project-list" aria-label="Pinned">
                    {pinnedRows.map((project) => (
                      <ProjectRow key={project.path} {...rowProps(project, rowIndex++)} />
                    ))}
                  </ul>
                  {otherRows.length > 0 && <h3 className="notice-group">Recent</h3>}
                </>
              )}
              {otherRows.length > 0 && (
                <ul className="project-list" aria-label="Recent">
                  {otherRows.map((project) => (
                    <ProjectRow key={project.path} {...rowProps(project, rowIndex++)} />
                  ))}
                </ul>
              )}
              <p className="section-text">Right-click a project to pin, reveal or remove it.</p>
            </>
          )}
        </aside>
      </div>
      {cloning && (
        <Suspense fallback={null}>
          <CloneDialog home={home} onClose={() => setCloning(false)} onCloned={loadProject} />
        </Suspense>
      )}
      {dragging && <DropOverlay />}
      <footer className="home-footer">
        <span>Tovrane only works inside the project folder you open.</span>
        <button type="button" onClick={openFeedback}>
          Send feedback
        </button>
      </footer>
    </div>
  );
}
