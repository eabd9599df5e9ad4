// The small caption under a chat entry typed while the agent worked, or
// under the note given with a retry.

import type { SessionMessage } from "../../sessions/types";
import { captionOf } from "./queueDisplay";
import "./composer.css";

export function MessageCaption({ message }: { message: Pick<SessionMessage, "role" | "metadata"> }) {
  const caption = captionOf(message);
  return caption ? <span className="message-caption">{caption}</span> : null;
}
