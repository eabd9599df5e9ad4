// The page's own chooser of folders and files, for a browser tab of the web
// door: a typed path that Tab completes, the folder's entries from the back
// end, the home folder and recent projects as places, all by keyboard.

import * as Dialog from "@radix-ui/react-dialog";
import { File, Folder, Home } from "lucide-react";
import { useEffect, useState, useSyncExternalStore } from "react";
import { homeDir, readDir } from "../invoke";
import { type ChooserAsk, providePathChooser } from "../frame/pathChooser";
import { type ChooserModel, createChooserModel } from "../frame/pathChooserModel";
import { readRecentProjects } from "./homeData";

interface Open {
  ask: ChooserAsk;
  model: ChooserModel;
  answer: (paths: string[] | null) => void;
}

const doors = {
  list: async (folder: string) =>
    (await readDir(folder)).map((entry) => ({ name: entry.name, path: entry.path, isDirectory: entry.isDirectory })),
  home: () => homeDir(),
};

const RECENT_PLACES = 5;

function Chooser({ open, close }: { open: Open; close: (paths: string[] | null) => void }) {
  const { ask, model } = open;
  const state = useSyncExternalStore(model.subscribe, model.getState);
  const answer = model.answer();
  const places = readRecentProjects().slice(0, RECENT_PLACES);
  const listId = "path-chooser-entries";
  return (
    <Dialog.Content className="dialog path-chooser" aria-describedby={undefined}>
      <Dialog.Title>{ask.title}</Dialog.Title>
      <div className="path-chooser-places" role="group" aria-label="Places">
        <button type="button" onClick={() => void doors.home().then((home) => model.type(`${home}/`))}>
          <Home size={13} aria-hidden /> Home
        </button>
        {places.map((place) => (
          <button key={place.path} type="button" title={place.path} onClick={() => model.type(`${place.path}/`)}>
            <Folder size={13} aria-hidden /> {place.name}
          </button>
        ))}
      </div>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (answer) close(answer);
        }}
      >
        <input
          className="path-chooser-input"
          aria-label="Path"
          role="combobox"
          aria-expanded
          aria-controls={listId}
          aria-autocomplete="list"
          aria-activedescendant={state.highlighted >= 0 ? `${listId}-${state.highlighted}` : undefined}
          value={state.typed}
          autoFocus
          spellCheck={false}
          onChange={(event) => model.type(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === "Tab" && !event.shiftKey && model.complete()) event.preventDefault();
            else if (event.key === "ArrowDown" || event.key === "ArrowUp") {
              event.preventDefault();
              model.move(event.key === "ArrowDown" ? 1 : -1);
            } else if (event.key === "Enter" && state.highlighted >= 0) {
              event.preventDefault();
              model.open(state.shown[state.highlighted]!);
            }
          }}
        />
        {state.error && (
          <p className="path-chooser-error" role="alert">
            {state.error}
          </p>
        )}
        <ul className="path-chooser-entries" id={listId} role="listbox" aria-label="Entries">
          {state.shown.map((entry, index) => (
            <li
              key={entry.path}
              id={`${listId}-${index}`}
              role="option"
              aria-selected={index === state.highlighted || state.picked.includes(entry.path)}
              className={index === state.highlighted ? "highlighted" : undefined}
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => model.open(entry)}
            >
              {entry.isDirectory ? <Folder size={13} aria-hidden /> : <File size={13} aria-hidden />}
              <span>{entry.name}</span>
              {state.picked.includes(entry.path) && <span className="path-chooser-picked">chosen</span>}
            </li>
          ))}
          {state.shown.length === 0 && !state.error && <li className="path-chooser-none">Nothing here matches.</li>}
        </ul>
        <div className="dialog-actions">
          <button type="button" onClick={() => close(null)}>
            Cancel
          </button>
          <button type="submit" className="primary" disabled={!answer}>
            {ask.kind === "files" ? "Choose files" : "Choose this folder"}
          </button>
        </div>
      </form>
    </Dialog.Content>
  );
}

export function PathChooserDialog() {
  const [open, setOpen] = useState<Open | null>(null);
  useEffect(
    () =>
      providePathChooser(
        (ask) =>
          new Promise((answer) => {
            const model = createChooserModel(ask.kind, doors);
            void model.start(ask.startIn);
            setOpen({ ask, model, answer });
          }),
      ),
    [],
  );
  const close = (paths: string[] | null) => {
    open?.answer(paths);
    setOpen(null);
  };
  if (open === null) return null;
  return (
    <Dialog.Root open onOpenChange={(next) => !next && close(null)}>
      <Dialog.Portal>
        <Dialog.Overlay className="dialog-backdrop" />
        <Chooser open={open} close={close} />
      </Dialog.Portal>
    </Dialog.Root>
  );
}
