import { beforeEach, describe, expect, it, vi } from "vitest";
import type { GitHubCredentialStatus } from "../../invoke";

// The hosting places the program was started with.
const hosting = vi.hoisted(() => ({ web: "", api: "", clientId: "" }));
vi.mock("../../invoke", async (original) => ({
  ...(await original<typeof import("../../invoke")>()),
  runtimeGitHosting: () => ({ ...hosting }),
}));
import { createSignInModel, type SignInDoors, type SignInState, signInView } from "./signInModel";

const known = (helper?: string, signedIn = false) => ({ phase: "known" as const, signedIn, helper });
const places = { web: "https://hosting.test", api: "https://api.hosting.test", clientId: "" };
const base: SignInState = {
  open: true,
  reason: "",
  credential: known("store"),
  places,
  token: "",
  consented: false,
  busy: false,
  device: { phase: "idle" },
  error: null,
  notes: [],
};

describe("the sign-in dialog's rules", () => {
  it.each<[string, Partial<SignInState>, boolean, boolean]>([
    ["a helper is set", {}, false, true],
    ["no helper, no consent", { credential: known(undefined) }, true, false],
    ["no helper, consent given", { credential: known(undefined), consented: true }, true, true],
    ["git's state unknown", { credential: { phase: "failed", error: "git did not run" } }, true, false],
    ["still checking", { credential: { phase: "checking" } }, false, false],
    ["a store under way", { busy: true }, false, false],
    ["the hosting address refused", { places: null }, false, false],
  ])("%s", (_name, patch, needsConsent, mayStore) => {
    expect(signInView({ ...base, ...patch })).toMatchObject({ needsConsent, mayStore });
  });

  it("names the token section by the sign-in state and the browser sign-in", () => {
    expect(signInView(base).tokenHeading).toBe("Sign in with a token");
    expect(signInView({ ...base, places: { ...places, clientId: "id" } }).tokenHeading).toBe("Or use a token");
    expect(signInView({ ...base, credential: known("store", true) }).tokenHeading).toBe("Use a different token");
  });
});

describe("the sign-in dialog's model", () => {
  beforeEach(() => {
    localStorage.clear();
    Object.assign(hosting, { web: places.web, api: places.api });
  });

  function doorsWith(statuses: Array<Promise<GitHubCredentialStatus>>) {
    return {
      credentialStatus: vi.fn(() => statuses.shift()!),
      storeCredential: vi.fn(() => Promise.resolve(null)),
      forgetCredential: vi.fn(() => Promise.resolve(null)),
      openExternal: vi.fn(() => Promise.resolve(null)),
      copyText: vi.fn(),
      notify: vi.fn(),
      signedIn: vi.fn(),
    } satisfies SignInDoors;
  }

  it("shows the newest read of git's state when an older one answers last", async () => {
    let answerFirst: (status: GitHubCredentialStatus) => void = () => undefined;
    const first = new Promise<GitHubCredentialStatus>((resolve) => (answerFirst = resolve));
    const second = Promise.resolve({ signed_in: true, username: "octo", helper: "store" });
    const model = createSignInModel({ doors: doorsWith([first, second]) });
    model.open("Git could not push.");
    model.open("");
    await second;
    await Promise.resolve();
    answerFirst({ signed_in: false, username: null, helper: null });
    await first;
    expect(model.getState().credential).toEqual({ phase: "known", signedIn: true, username: "octo", helper: "store" });
    expect(model.getState().reason).toBe("");
  });

  it("signs out through git and reads the state again; a failure is shown and nothing else", async () => {
    const doors = doorsWith([
      Promise.resolve({ signed_in: true, username: "octo", helper: "store" }),
      Promise.resolve({ signed_in: false, username: null, helper: "store" }),
    ]);
    const model = createSignInModel({ doors });
    model.open("");
    await model.signOut();
    expect(doors.forgetCredential).toHaveBeenCalled();
    expect(model.getState()).toMatchObject({
      busy: false,
      credential: { phase: "known", signedIn: false },
      notes: ["Git on this computer no longer has a GitHub login saved."],
    });

    doors.forgetCredential.mockRejectedValueOnce(new Error("git config failed"));
    await model.signOut();
    expect(model.getState()).toMatchObject({ busy: false, error: "git config failed", notes: [] });
  });

  it("saves nothing while the token is short or the consent is missing", async () => {
    const doors = doorsWith([Promise.resolve({ signed_in: false, username: null, helper: null })]);
    const model = createSignInModel({ doors });
    model.open("");
    await vi.waitFor(() => expect(model.getState().credential.phase).toBe("known"));
    model.setToken("ghp_0123456789abcdefghij");
    await model.saveToken();
    model.setConsented(true);
    model.setToken("ghp_short");
    await model.saveToken();
    expect(model.getState().busy).toBe(false);
    expect(doors.storeCredential).not.toHaveBeenCalled();
  });
});
