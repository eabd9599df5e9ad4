// The workspace tour's steps and where its card goes beside a target.
//
// Placement rules: the card is 304 pixels wide (at most the window less 24),
// 14 pixels from the target and at least 12 from the window's edges. The
// sides are tried below, above, right, left (right, left, below, above for a
// target taller than 40 percent of the window); the first where the card fits
// wins, else the side with the most room. The card's pointer faces the
// target's centre along the card's edge.

export interface TourStep {
  target: string;
  title: string;
  body: string;
  keys?: string;
}

export const TOUR_STEPS: readonly TourStep[] = [
  {
    target: "ws-composer",
    title: "Tell Tovrane what you want",
    body: 'Type here in everyday words, like "add a contact form to my home page". Type @ to point at a file, / for quick actions, or paste a screenshot.',
  },
  {
    target: "ws-model",
    title: "Pick the AI model",
    body: "Faster models suit small jobs. Stronger models are better for big or tricky work. Cloud models need you to be signed in.",
  },
  {
    target: "ws-mode-switch",
    title: "Vibe or Dev",
    body: "Vibe is a calm, chat-first space. Dev shows your files, the code editor, terminal and Git side by side. Switch any time. Your chats stay.",
    keys: "⌘⇧V · ⌘⇧D",
  },
  {
    target: "ws-vibe-new-chat",
    title: "Start a fresh chat",
    body: "Give each new task its own chat. Tovrane still remembers your project between chats.",
  },
  {
    target: "ws-vibe-chats",
    title: "Your chats",
    body: "Every chat for this project is saved here, so you can pick up where you left off.",
  },
  {
    target: "ws-plans",
    title: "Plans before big changes",
    body: "For large work, type /plan in the chat. Tovrane writes the steps and waits for your OK. Saved plans open from here.",
  },
  {
    target: "ws-vibe-memory",
    title: "Project memory",
    body: "Tovrane keeps the important decisions about your project here, so you don't have to explain them twice.",
  },
  {
    target: "ws-vibe-brand",
    title: "Brand Studio",
    body: "Create your product's colours, fonts and voice once, and reuse them in everything Tovrane builds.",
  },
  {
    target: "ws-explorer",
    title: "Your files",
    body: "Show or hide the files in your project. Drag a file into the chat to talk about it.",
    keys: "⌘B",
  },
  {
    target: "ws-search",
    title: "Search the project",
    body: "Find any word or piece of code across every file.",
    keys: "⌘⇧F",
  },
  {
    target: "ws-git",
    title: "Save versions with Git",
    body: "See what changed, save a version (commit) and sync it. Working with sub-projects? Pick their folder at the top of this panel.",
    keys: "⌘⇧G",
  },
  {
    target: "ws-chat-toggle",
    title: "The chat panel",
    body: "Show or hide the chat beside your code.",
    keys: "⌘⇧A",
  },
  {
    target: "ws-role-agents",
    title: "Work as a team",
    body: "Role Agents bring teammates and coding agents into one room, where everyone works on the same project together.",
    keys: "⌘⇧E",
  },
  {
    target: "ws-terminal",
    title: "The terminal",
    body: "See the commands Tovrane runs, or run your own.",
    keys: "⌘`",
  },
  {
    target: "ws-background-tasks",
    title: "Background tasks",
    body: "Long jobs can run here while you keep chatting. Stop them or run them again at any time.",
  },
  {
    target: "ws-profile",
    title: "Settings and your account",
    body: "Your settings and your Tovrane account live here. You can replay this tour any time from Settings → Guide.",
  },
  {
    target: "ws-settings",
    title: "Settings",
    body: "Choose how much Tovrane can do on its own, manage models and your account, or replay this tour from Settings → Guide.",
  },
];

export const CARD_WIDTH = 304;
export const CARD_GAP = 14;
export const EDGE_MARGIN = 12;
export const RING_OUTSET = 6;

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

export type Side = "below" | "above" | "right" | "left";

export interface CardPlacement {
  side: Side;
  left: number;
  top: number;
  width: number;
  /** The pointer's offset along the card's edge that faces the target. */
  pointer: number;
}

/** A target worth pointing at: more than 2 pixels each way, and at least partly inside the window. */
export function isShown(box: Box, view: { width: number; height: number }): boolean {
  return (
    box.width > 2 &&
    box.height > 2 &&
    box.left < view.width &&
    box.top < view.height &&
    box.left + box.width > 0 &&
    box.top + box.height > 0
  );
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, Math.max(low, high)));

export function placeCard(target: Box, cardHeight: number, view: { width: number; height: number }): CardPlacement {
  const width = Math.min(CARD_WIDTH, view.width - 2 * EDGE_MARGIN);
  const right = target.left + target.width;
  const bottom = target.top + target.height;
  const room: Record<Side, number> = {
    below: view.height - EDGE_MARGIN - bottom - CARD_GAP,
    above: target.top - CARD_GAP - EDGE_MARGIN,
    right: view.width - EDGE_MARGIN - right - CARD_GAP,
    left: target.left - CARD_GAP - EDGE_MARGIN,
  };
  const order: Side[] =
    target.height > view.height * 0.4 ? ["right", "left", "below", "above"] : ["below", "above", "right", "left"];
  const needs = (side: Side) => (side === "below" || side === "above" ? cardHeight : width);
  const side =
    order.find((candidate) => room[candidate] >= needs(candidate)) ??
    order.reduce((best, candidate) => (room[candidate] > room[best] ? candidate : best));

  const centreX = target.left + target.width / 2;
  const centreY = target.top + target.height / 2;
  const leftLimit = view.width - EDGE_MARGIN - width;
  const topLimit = view.height - EDGE_MARGIN - cardHeight;
  let left: number;
  let top: number;
  if (side === "below" || side === "above") {
    left = clamp(centreX - width / 2, EDGE_MARGIN, leftLimit);
    top = clamp(side === "below" ? bottom + CARD_GAP : target.top - CARD_GAP - cardHeight, EDGE_MARGIN, topLimit);
  } else {
    top = clamp(centreY - cardHeight / 2, EDGE_MARGIN, topLimit);
    left = clamp(side === "right" ? right + CARD_GAP : target.left - CARD_GAP - width, EDGE_MARGIN, leftLimit);
  }
  const along = side === "below" || side === "above" ? centreX - left : centreY - top;
  const edge = side === "below" || side === "above" ? width : cardHeight;
  return { side, left, top, width, pointer: clamp(along, 16, edge - 16) };
}

/** The ring drawn 6 pixels outside the target. */
export const ringOf = (target: Box): Box => ({
  left: target.left - RING_OUTSET,
  top: target.top - RING_OUTSET,
  width: target.width + 2 * RING_OUTSET,
  height: target.height + 2 * RING_OUTSET,
});
