// The doors of the Help menu's two dialogs: the window events that open the
// feedback dialog and the About dialog (hosted by the app).

import { dispatchWindowEvent } from "../base/windowEvents";

declare module "../base/windowEvents" {
  interface WindowEvents {
    "tovrane-open-feedback": void;
    "tovrane-open-about": void;
  }
}

export const OPEN_FEEDBACK_EVENT = "tovrane-open-feedback";
export const OPEN_ABOUT_EVENT = "tovrane-open-about";

export const openFeedback = () => dispatchWindowEvent(OPEN_FEEDBACK_EVENT);
export const openAbout = () => dispatchWindowEvent(OPEN_ABOUT_EVENT);
