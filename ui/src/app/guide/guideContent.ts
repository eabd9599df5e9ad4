// The guide's book: ten chapters of short steps, and how Next and Back move
// through them (across chapters, stopping at either end).

export type GuideIcon =
  "rocket" | "folder" | "layout" | "chat" | "shield" | "cloud" | "brain" | "team" | "code" | "check";
export type GuideTone = "blue" | "amber" | "violet" | "sky" | "emerald" | "rose";

export interface GuideStep {
  title: string;
  body: string;
  example?: string;
  /** Each `keys` text is the stored glyph form, one key cap per character. */
  keys?: { label: string; keys: string }[];
  tips?: string[];
  where?: string;
}

export interface GuideChapter {
  id: string;
  title: string;
  summary: string;
  icon: GuideIcon;
  tone: GuideTone;
  steps: GuideStep[];
}

export const GUIDE_CHAPTERS: readonly GuideChapter[] = [
  {
    id: "welcome",
    title: "Welcome",
    summary: "What Tovrane does",
    icon: "rocket",
    tone: "blue",
    steps: [
      {
        title: "Tovrane is your coding partner",
        body: "Tell Tovrane what you want in everyday words. It reads your project, writes the code, runs commands and shows you every change before it counts.",
        example: "Add a dark mode switch to the settings page",
      },
      {
        title: "How this guide works",
        body: "Each chapter is a few short steps. Use the arrow keys or the buttons to move, and jump to any chapter from the list on the left.",
        tips: ["Press Esc to close the guide at any time.", "Nothing here changes your project."],
      },
    ],
  },
  {
    id: "projects",
    title: "Open a project",
    summary: "Pick the folder to work in",
    icon: "folder",
    tone: "amber",
    steps: [
      {
        title: "Start with a folder",
        body: "A project is simply a folder on your computer. Open it and Tovrane can see its files, search them and make changes inside it, and nowhere else.",
        keys: [{ label: "Open a project", keys: "⌘O" }],
      },
      {
        title: "More than one project",
        body: "Each window holds one project. Open another window for a second project; recent projects wait for you on the welcome screen.",
        tips: ["File → New Window opens an empty window."],
      },
    ],
  },
  {
    id: "modes",
    title: "Vibe and Dev",
    summary: "Two ways to work",
    icon: "layout",
    tone: "violet",
    steps: [
      {
        title: "Vibe: just talk and build",
        body: "Vibe is a calm, chat-first space. Describe what you want, follow along as Tovrane works, and keep your chats in the list on the left.",
        keys: [{ label: "Switch to Vibe", keys: "⌘⇧V" }],
      },
      {
        title: "Dev: the full workshop",
        body: "Dev shows your files, the code editor, the terminal and Git side by side, with the chat in a panel. Your chats are the same in both views.",
        keys: [{ label: "Switch to Dev", keys: "⌘⇧D" }],
      },
    ],
  },
  {
    id: "chat",
    title: "Ask Tovrane",
    summary: "Get great results from chat",
    icon: "chat",
    tone: "sky",
    steps: [
      {
        title: "Ask like you would ask a teammate",
        body: "Say what you want and why. Mention the page, the behaviour you expect and anything that must not change.",
        example: "The sign-up form accepts empty e-mails. Make it show an error instead, like the login form does.",
      },
      {
        title: "Point at files with @",
        body: "Type @ in the chat and pick a file or folder. Tovrane then starts from exactly the code you mean.",
        example: "Explain what @src/api/client.ts does when a request times out",
      },
      {
        title: "Quick actions with /",
        body: "Type / to see quick actions, such as /plan to have Tovrane write the steps of a large change before it starts.",
        tips: ["Quick actions are listed as you type."],
      },
      {
        title: "Steer it while it works",
        body: "You can keep typing while Tovrane works: a new message steers the running task, or waits in the queue for the next turn.",
        keys: [{ label: "Add to the queue", keys: "⌘↵" }],
      },
    ],
  },
  {
    id: "control",
    title: "Stay in control",
    summary: "Approvals, reviews and undo",
    icon: "shield",
    tone: "emerald",
    steps: [
      {
        title: "Choose how much Tovrane can do alone",
        body: "Tovrane asks before it runs commands or reads outside your project. Decide in Settings how much it may do without asking.",
        where: "Settings → Permissions",
      },
      {
        title: "Review every change",
        body: "Changed files open with their differences marked. Accept what you like and undo the rest, file by file or all at once.",
        tips: ["Undo puts the file back exactly as it was."],
      },
      {
        title: "Plan big work first",
        body: "For large changes, ask for a plan. Tovrane writes the steps and waits for your OK before it touches a file.",
        example: "/plan Move the settings from local storage to the server",
      },
    ],
  },
  {
    id: "models",
    title: "Models and account",
    summary: "Pick the AI that does the work",
    icon: "cloud",
    tone: "blue",
    steps: [
      {
        title: "Pick a model",
        body: "Choose the model under the chat box. Faster models suit small jobs; stronger models are better for big or tricky work.",
        where: "Settings → Models",
      },
      {
        title: "Sign in for the cloud models",
        body: "Cloud models need a Tovrane account. Sign in once from Settings and every window can use them.",
        where: "Settings → Tovrane Profile",
      },
    ],
  },
  {
    id: "memory",
    title: "Project memory",
    summary: "Tovrane remembers your project",
    icon: "brain",
    tone: "violet",
    steps: [
      {
        title: "It remembers what matters",
        body: "Tovrane keeps the important decisions about your project, such as its stack and conventions, so you don't have to explain them twice.",
        tips: ["You can read and edit the memory at any time."],
      },
      {
        title: "Plans and notes stay with the project",
        body: "Saved plans and notes belong to the project, not to one chat, so a new chat can pick them up.",
      },
    ],
  },
  {
    id: "team",
    title: "Work as a team",
    summary: "Role Agents and sharing",
    icon: "team",
    tone: "rose",
    steps: [
      {
        title: "Role Agents",
        body: "Role Agents put teammates and coding agents in one room, each with a role, working on the same project.",
        keys: [{ label: "Open Role Agents", keys: "⌘⇧E" }],
      },
      {
        title: "Share with people nearby",
        body: "Send a file or a snippet to someone on the same network, or open a room to work on it together.",
      },
    ],
  },
  {
    id: "tools",
    title: "Handy tools",
    summary: "Shortcuts worth knowing",
    icon: "code",
    tone: "amber",
    steps: [
      {
        title: "Everything is a shortcut away",
        body: "Every panel has its key, and the command palette finds any command or file by name.",
        keys: [
          { label: "Find any command", keys: "⌘⇧P" },
          { label: "Files", keys: "⌘B" },
          { label: "Search the project", keys: "⌘⇧F" },
          { label: "Terminal", keys: "⌘`" },
          { label: "Git", keys: "⌘⇧G" },
        ],
      },
      {
        title: "Ask about code right in the editor",
        body: "Select some code and open the inline assistant to change or explain just that part, without leaving the editor.",
        keys: [{ label: "Inline assistant", keys: "⌘K" }],
      },
    ],
  },
  {
    id: "ready",
    title: "You're ready",
    summary: "A few tips to start well",
    icon: "check",
    tone: "emerald",
    steps: [
      {
        title: "You're all set",
        body: "Open a project and describe your first task. Start small, review the changes, and build from there.",
        tips: [
          "One task per chat keeps things clear.",
          "Say what done looks like.",
          "Take the workspace tour for a look around.",
        ],
      },
    ],
  },
];

export const GUIDE_STEP_COUNT = GUIDE_CHAPTERS.reduce((total, chapter) => total + chapter.steps.length, 0);

export interface GuidePosition {
  chapter: number;
  step: number;
}

/** The first step of the chapter with that id; an unknown or missing id gives the first chapter. */
export function chapterStart(chapterId?: string, chapters = GUIDE_CHAPTERS): GuidePosition {
  const index = chapters.findIndex((chapter) => chapter.id === chapterId);
  return { chapter: Math.max(0, index), step: 0 };
}

export function nextPosition(at: GuidePosition, chapters = GUIDE_CHAPTERS): GuidePosition {
  if (at.step + 1 < chapters[at.chapter]!.steps.length) return { chapter: at.chapter, step: at.step + 1 };
  if (at.chapter + 1 < chapters.length) return { chapter: at.chapter + 1, step: 0 };
  return at;
}

export function previousPosition(at: GuidePosition, chapters = GUIDE_CHAPTERS): GuidePosition {
  if (at.step > 0) return { chapter: at.chapter, step: at.step - 1 };
  if (at.chapter > 0) return { chapter: at.chapter - 1, step: chapters[at.chapter - 1]!.steps.length - 1 };
  return at;
}

/** The step's number in the whole book, counting from 1. */
export function stepNumber(at: GuidePosition, chapters = GUIDE_CHAPTERS): number {
  let before = 0;
  for (let index = 0; index < at.chapter; index += 1) before += chapters[index]!.steps.length;
  return before + at.step + 1;
}

export const isLastStep = (at: GuidePosition, chapters = GUIDE_CHAPTERS) => nextPosition(at, chapters) === at;

/** One key cap per character of the stored glyph form, without "…". */
export const keyCaps = (keys: string) => [...keys.replace(/…/g, "")];
