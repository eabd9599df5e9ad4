// The window manager's close of this page's window (its button, Alt+F4), as
// the desktop shell tells it. While the page listens the shell leaves the
// window open and the page decides: it asks about unsaved work, then closes.

import { listenOnCurrentWindow, type Unlisten } from "./events";

export const onCloseRequested = (handler: () => void): Promise<Unlisten> =>
  listenOnCurrentWindow<null>("tovrane://close-requested", () => handler());
