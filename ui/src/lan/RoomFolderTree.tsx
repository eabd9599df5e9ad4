// The project's folders one level at a time, for giving folders to roles:
// a folder opens on demand, and each shows the roles whose lane holds it.

import { ChevronDown, ChevronRight } from "lucide-react";
import { useEffect, useState } from "react";
import { errorText } from "../base/errorText";
import { roleLabel } from "./roomBodies";
import { folderLevel, type FolderEntry, type SetupDoors } from "./roomSetup";

type Level = { folders: FolderEntry[] } | { failure: string } | "loading";

export function RoomFolderTree({
  doors,
  root,
  lanes,
  role,
  canChoose,
  onChoose,
}: {
  doors: SetupDoors;
  root: string;
  lanes: Record<string, string[]>;
  /** The role a choice gives a folder to. */
  role: string;
  canChoose: boolean;
  onChoose(path: string): void;
}) {
  const [levels, setLevels] = useState<Record<string, Level>>({});
  const [open, setOpen] = useState<string[]>([]);

  const listed = (folder: string) =>
    folderLevel(doors, root, folder).then(
      (folders): Level => ({ folders }),
      (failure: unknown): Level => ({ failure: errorText(failure) }),
    );
  const load = (folder: string) => {
    setLevels((known) => ({ ...known, [folder]: "loading" }));
    void listed(folder).then((found) => setLevels((known) => ({ ...known, [folder]: found })));
  };

  // The top level once; the parent gives a new root a new tree.
  useEffect(() => {
    if (root === "") return;
    let current = true;
    void listed("").then((found) => current && setLevels((known) => ({ ...known, "": found })));
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const toggle = (folder: string) => {
    if (open.includes(folder)) {
      setOpen(open.filter((entry) => entry !== folder));
      return;
    }
    setOpen([...open, folder]);
    const known = levels[folder];
    if (!known || (known !== "loading" && "failure" in known)) load(folder);
  };

  const owners = (path: string) => Object.keys(lanes).filter((owner) => lanes[owner]?.includes(path));

  function level(folder: string, depth: number) {
    const shown = levels[folder];
    if (!shown || shown === "loading") return <p className="room-meta room-tree-note">Listing folders…</p>;
    if ("failure" in shown)
      return <p className="room-meta room-tree-note">Could not list this folder: {shown.failure}</p>;
    if (shown.folders.length === 0)
      return depth === 0 ? <p className="room-meta room-tree-note">This project has no folders yet.</p> : null;
    return (
      <ul className="room-tree-level" role={depth === 0 ? undefined : "group"}>
        {shown.folders.map((entry) => {
          const expanded = open.includes(entry.path);
          const chosen = (lanes[role] ?? []).includes(entry.path);
          return (
            <li key={entry.path}>
              <div className="room-tree-row" style={{ paddingLeft: depth * 14 }}>
                <button
                  type="button"
                  className="room-tree-toggle"
                  aria-expanded={expanded}
                  aria-label={`${expanded ? "Close" : "Open"} ${entry.name}`}
                  onClick={() => toggle(entry.path)}
                >
                  {expanded ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                </button>
                <button
                  type="button"
                  className={`room-tree-folder${chosen ? " chosen" : ""}`}
                  aria-pressed={chosen}
                  disabled={!canChoose}
                  title={
                    canChoose
                      ? `${chosen ? "Take back" : "Give"} ${entry.path}/ ${chosen ? "from" : "to"} ${roleLabel(role)}`
                      : undefined
                  }
                  onClick={() => onChoose(entry.path)}
                >
                  {entry.name}
                </button>
                {owners(entry.path).map((owner) => (
                  <span key={owner} className={`room-role-badge room-role-${owner}`}>
                    {roleLabel(owner)}
                  </span>
                ))}
              </div>
              {expanded && level(entry.path, depth + 1)}
            </li>
          );
        })}
      </ul>
    );
  }

  if (root === "") return <p className="room-meta">Open the project folder on this computer to choose its folders.</p>;
  return (
    <div className="room-tree" role="region" aria-label="Project folders">
      {level("", 0)}
    </div>
  );
}
