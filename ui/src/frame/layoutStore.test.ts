import { beforeEach, describe, expect, it } from "vitest";
import {
  getLayout,
  resetLayoutForTests,
  setMode,
  showExplorer,
  showTerminal,
  toggleExplorer,
  toggleRight,
  toggleSearch,
  toggleTerminal,
} from "./layoutStore";
import { getPersistentSetting, removePersistentSetting } from "./settings";

beforeEach(async () => {
  localStorage.clear();
  await removePersistentSetting("tovrane-app-mode");
  resetLayoutForTests();
});

describe("workspace layout", () => {
  it("showing the terminal opens it without closing it again; in vibe it asks the layout's column to open", () => {
    showTerminal();
    showTerminal();
    expect(getLayout().terminalVisible).toBe(true);
    const asked: string[] = [];
    const hear = (event: Event) => asked.push(event.type);
    window.addEventListener("tovrane-show-vibe-terminal", hear);
    window.addEventListener("tovrane-toggle-vibe-terminal", hear);
    setMode("vibe");
    showTerminal();
    showTerminal();
    window.removeEventListener("tovrane-show-vibe-terminal", hear);
    window.removeEventListener("tovrane-toggle-vibe-terminal", hear);
    expect(asked).toEqual(["tovrane-show-vibe-terminal", "tovrane-show-vibe-terminal"]);
  });

  it("switching to vibe and back leaves the explorer shown and the chat and terminal closed", () => {
    toggleRight("chat");
    toggleTerminal();
    setMode("vibe");
    expect(getLayout()).toMatchObject({
      mode: "vibe",
      explorerVisible: false,
      rightContent: null,
      terminalVisible: false,
    });
    setMode("dev");
    expect(getLayout()).toMatchObject({
      mode: "dev",
      explorerVisible: true,
      rightContent: null,
      terminalVisible: false,
    });
    expect(getPersistentSetting("tovrane-app-mode")).toBe("dev");
  });

  it("opening one right-panel content closes the other; the explorer key toggles the vibe sidebar in vibe", () => {
    toggleRight("git");
    toggleRight("games");
    expect(getLayout().rightContent).toBe("games");
    toggleRight("games");
    expect(getLayout().rightContent).toBeNull();
    setMode("vibe");
    toggleExplorer();
    expect(getLayout().vibeSidebarVisible).toBe(false);
    expect(getPersistentSetting("tovrane-show-vibe-sidebar")).toBe("false");
  });

  it("in a window too narrow for both, the panel just opened wins and the other closes", () => {
    const width = window.innerWidth;
    Object.defineProperty(window, "innerWidth", { value: 800, configurable: true });
    try {
      expect(getLayout().explorerVisible).toBe(true);
      toggleRight("git");
      expect(getLayout()).toMatchObject({ rightContent: "git", explorerVisible: false });
      toggleExplorer();
      expect(getLayout()).toMatchObject({ rightContent: null, explorerVisible: true });
      Object.defineProperty(window, "innerWidth", { value: 1400, configurable: true });
      toggleRight("chat");
      expect(getLayout()).toMatchObject({ rightContent: "chat", explorerVisible: true });
    } finally {
      Object.defineProperty(window, "innerWidth", { value: width, configurable: true });
    }
  });

  it.each([
    ["hidden", () => toggleExplorer()],
    ["showing the search", () => toggleSearch()],
    ["in the vibe workspace", () => setMode("vibe")],
  ])("shows the explorer's files when %s", (_case, hide) => {
    hide();
    showExplorer();
    expect(getLayout()).toMatchObject({ mode: "dev", explorerVisible: true, searchVisible: false });
  });

  it("reads stored sizes, raising the sidebar to 160 in dev and a right panel below 360 to 360", () => {
    localStorage.setItem("tovrane-sidebar-width", "100");
    localStorage.setItem("tovrane-right-panel-width", "200");
    localStorage.setItem("tovrane-bottom-panel-height", "abc");
    resetLayoutForTests();
    expect(getLayout()).toMatchObject({ sidebarWidth: 160, rightWidth: 360, bottomHeight: 200 });
  });
});
