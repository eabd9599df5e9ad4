import { afterEach, describe, expect, it, vi } from "vitest";
import { afterFirstRun, firstRunKey, launchScreen, mustAskBackEnd, signInOffered } from "./launch";
import { cloudAddressProblem, cloudRequest, getCloudBaseUrl } from "../../assistant/models/cloudService";
import {
  completeDesktopSignInLink,
  consumeSignIn,
  createSignInSession,
  ForeignSignInLink,
  LINK_INVALID,
  LINK_NO_SESSION,
  LINK_NOT_OURS,
  pollSignInSession,
  readSignInLink,
  SIGN_IN_LIFETIME_MS,
} from "./session";
import { FakeShell, settle } from "../../testing/fakeShell";
import { clearSettings, setSettings } from "../../testing/settings";

afterEach(async () => {
  vi.unstubAllGlobals();
  await clearSettings();
});

describe("launch decision", () => {
  it("asks the back end only without a session and without a finished launch sign-in", () => {
    expect(mustAskBackEnd({ signedIn: false, launchAuthCompleted: false })).toBe(true);
    expect(mustAskBackEnd({ signedIn: true, launchAuthCompleted: false })).toBe(false);
    expect(mustAskBackEnd({ signedIn: false, launchAuthCompleted: true })).toBe(false);
  });

  it.each([
    [true, false, true],
    [false, false, false],
    [null, false, true], // the call failed
    [true, true, false], // a desktop link is being completed: it wins
    [null, true, false],
  ])("answer %s with a link in progress %s offers sign-in: %s", (answer, link, offered) => {
    expect(signInOffered(answer, link)).toBe(offered);
  });

  it.each([
    [{ decided: false, onboardingCompleted: false, offered: false }, "first-run"],
    [{ decided: true, onboardingCompleted: false, offered: false }, "first-run"],
    [{ decided: false, onboardingCompleted: true, offered: false }, "starting"],
    [{ decided: true, onboardingCompleted: true, offered: true }, "sign-in"],
    [{ decided: true, onboardingCompleted: true, offered: false }, "main"],
  ] as const)("%o shows %s", (state, screen) => {
    expect(launchScreen(state)).toBe(screen);
  });

  it.each([
    [
      { declined: true, choseSignIn: false, signedIn: false },
      { offer: false, autoStart: false },
    ],
    [
      { declined: false, choseSignIn: true, signedIn: false },
      { offer: true, autoStart: true },
    ],
    [
      { declined: false, choseSignIn: false, signedIn: false },
      { offer: true, autoStart: false },
    ], // Skip
    [
      { declined: false, choseSignIn: true, signedIn: true },
      { offer: false, autoStart: false },
    ],
  ])("after the first run %o: %o", (outcome, next) => {
    expect(afterFirstRun(outcome)).toEqual(next);
  });
});

describe("first-run keys", () => {
  it.each([
    ["Escape", 1, false, false, "skip"],
    ["Escape", 2, true, false, "skip"],
    ["Enter", 1, false, false, "continue"],
    ["Enter", 2, false, false, "sign-in"],
    ["Enter", 1, true, false, null], // a focused button answers Enter itself
    ["Escape", 1, false, true, null], // the transition overlay runs
    ["Enter", 2, false, true, null],
    ["ArrowRight", 1, true, false, "next"],
    ["ArrowLeft", 1, false, false, "previous"],
    ["ArrowRight", 2, false, false, null],
    ["ArrowLeft", 1, false, true, null],
    ["Tab", 1, false, false, null],
  ] as const)("%s on step %i (button %s, overlay %s) is %s", (key, step, isButton, overlay, action) => {
    expect(firstRunKey(key, step, { isButton }, overlay)).toBe(action);
  });
});

describe("cloud address", () => {
  it.each([
    ["https://cloud.example.com", true],
    ["http://127.0.0.1:8080", true],
    ["http://localhost:3000", true],
    ["http://[::1]:3000", true],
    ["http://cloud.example.com", false],
    ["http://192.168.1.4", false], // a private network is not this computer
    ["ftp://cloud.example.com", false],
    ["https://user:secret@cloud.example.com", false],
    ["cloud.example.com", false],
    // Read otherwise by the shell's HTTP client than by the page.
    ["http://localhost:8080\\@other.host:9", false],
    ["https://cloud.example.com\\@other.host", false],
    ["http://localhost:8080 @other.host", false],
    ["http://local\thost:8080", false],
    ["http:\\\\localhost:8080", false],
  ])("%s may carry a token: %s", (address, allowed) => {
    expect(cloudAddressProblem(address) === null).toBe(allowed);
  });

  it("is the one the program was started with, and an earlier version's stored address only without one", async () => {
    await setSettings({ "tovrane-cloud-base-url": "https://stored.example.com" });
    let shell = new FakeShell({ cloudBaseUrl: "https://Cloud.Example.com/" });
    try {
      expect(getCloudBaseUrl()).toBe("https://cloud.example.com");
    } finally {
      shell.uninstall();
    }
    shell = new FakeShell();
    try {
      expect(getCloudBaseUrl()).toBe("https://stored.example.com");
    } finally {
      shell.uninstall();
    }
  });

  it("is stored and sent as the page reads it, to the page's request and the shell's alike", async () => {
    await setSettings({ "tovrane-cloud-base-url": "HTTP://LocalHost:8080/base/../api/" });
    expect(getCloudBaseUrl()).toBe("http://localhost:8080/api");
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => {
        throw new TypeError("refused by the page");
      }),
    );
    const shell = new FakeShell();
    try {
      const request = cloudRequest("/api/auth/me", { method: "GET", token: "t" });
      await settle();
      const sent = shell.last("fetch");
      expect(sent.url).toBe("http://localhost:8080/api/api/auth/me");
      shell.resolve(sent, { status: 200, headers: {}, body: "{}" });
      expect((await request).status).toBe(200);
      await setSettings({ "tovrane-cloud-base-url": "http://localhost:8080\\@other.host:9" });
      await expect(cloudRequest("/api/auth/me", { method: "GET", token: "t" })).rejects.toThrow(
        /must start with https/,
      );
      expect(shell.calls("fetch")).toHaveLength(1);
    } finally {
      shell.uninstall();
    }
  });
});

describe("desktop sign-in link", () => {
  it.each([
    ["tovrane://auth?token=abc&state=s1", { token: "abc", state: "s1" }],
    ["TOVRANE://auth/?token=abc", { token: "abc", state: null }],
    ["tovrane://auth/other?token=abc", LINK_INVALID],
    ["tovrane://AUTH?token=abc", LINK_INVALID],
    ["https://auth?token=abc", LINK_INVALID],
    ["tovrane://auth?state=s1", LINK_NO_SESSION],
    ["tovrane://auth?token=%20", LINK_NO_SESSION],
  ])("%s", (link, expected) => {
    if (typeof expected === "string") expect(() => readSignInLink(link)).toThrow(expected);
    else expect(readSignInLink(link)).toEqual(expected);
  });

  async function startSignIn(id: string) {
    await setSettings({ "tovrane-cloud-base-url": "http://127.0.0.1:9" });
    vi.stubGlobal(
      "fetch",
      vi.fn(async () => new Response(JSON.stringify({ sessionId: id }), { status: 200 })),
    );
    return createSignInSession();
  }

  it("is accepted only for a sign-in this window started, once, and before it expires", async () => {
    expect(consumeSignIn("never-started")).toBe(false);
    await startSignIn("s-1");
    expect(consumeSignIn("other")).toBe(false);
    expect(consumeSignIn("s-1")).toBe(true);
    expect(consumeSignIn("s-1")).toBe(false);
    await startSignIn("s-2");
    expect(consumeSignIn("s-2", Date.now() + SIGN_IN_LIFETIME_MS + 1)).toBe(false);
    // Without a state: never, not even while a single sign-in waits, which stays waiting.
    await startSignIn("s-3");
    expect(consumeSignIn(null)).toBe(false);
    expect(consumeSignIn("")).toBe(false);
    expect(consumeSignIn("s-3")).toBe(true);
  });

  it("refuses a link without a state before any request while the browser sign-in waits", async () => {
    const sessionId = await startSignIn("s-5");
    const fetch = vi.fn(async () => new Response(JSON.stringify({ id: "u-other", name: "Other" }), { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    const link = completeDesktopSignInLink("tovrane://auth?token=another-accounts-token");
    await expect(link).rejects.toBeInstanceOf(ForeignSignInLink);
    await expect(link).rejects.toThrow(LINK_NOT_OURS);
    expect(fetch).not.toHaveBeenCalled();
    // The user's own sign-in still completes through its poll.
    fetch.mockImplementation(
      async () => new Response(JSON.stringify({ authorized: true, token: "own-token", user: null }), { status: 200 }),
    );
    await expect(pollSignInSession(sessionId)).resolves.toEqual({ kind: "authorized", token: "own-token", user: null });
  });

  it("refuses a foreign link before any request", async () => {
    const fetch = vi.fn();
    vi.stubGlobal("fetch", fetch);
    await setSettings({ "tovrane-cloud-base-url": "http://127.0.0.1:9" });
    await expect(completeDesktopSignInLink("tovrane://auth?token=abc&state=nope")).rejects.toBeInstanceOf(
      ForeignSignInLink,
    );
    expect(fetch).not.toHaveBeenCalled();
  });

  it("refuses to send a token to a plain-http address off this computer", async () => {
    const fetch = vi.fn(async () => new Response(JSON.stringify({ sessionId: "s-9" }), { status: 200 }));
    vi.stubGlobal("fetch", fetch);
    await setSettings({ "tovrane-cloud-base-url": "http://cloud.example.com" });
    await expect(createSignInSession()).rejects.toThrow(/must start with https/);
    expect(fetch).not.toHaveBeenCalled();
  });
});
