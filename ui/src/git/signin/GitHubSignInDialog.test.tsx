import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { GitHubCredentialStatus } from "../../invoke";
import { type FakeHostingApi, startFakeHostingApi } from "./fakeHostingApi.mjs";
import { GitHubSignInDialog } from "./GitHubSignInDialog";
import { GITHUB_SIGNED_IN_EVENT, openGitHubSignIn } from "./signInEvents";

// git's side as the back end answers it: a helper, a stored login, and what a store does.
const git = vi.hoisted(() => ({
  status: { signed_in: false, username: null, helper: "store" } as GitHubCredentialStatus,
  statusFails: null as string | null,
  storeFails: null as string | null,
  stored: [] as [string, string][],
  forgotten: 0,
  opened: [] as string[],
}));

// The hosting places the program was started with.
const hosting = vi.hoisted(() => ({ web: "", api: "", clientId: "" }));

vi.mock("../../invoke", async (original) => ({
  ...(await original<typeof import("../../invoke")>()),
  runtimeGitHosting: () => ({ ...hosting }),
  githubGitCredentialStatus: () =>
    git.statusFails ? Promise.reject(git.statusFails) : Promise.resolve({ ...git.status }),
  githubGitStoreCredential: (username: string, token: string) => {
    if (git.storeFails) return Promise.reject(git.storeFails);
    git.stored.push([username, token]);
    git.status = { signed_in: true, username, helper: git.status.helper ?? "libsecret" };
    return Promise.resolve(null);
  },
  githubGitForgetCredential: () => {
    git.forgotten += 1;
    git.status = { ...git.status, signed_in: false, username: null };
    return Promise.resolve(null);
  },
  openExternal: (address: string) => {
    git.opened.push(address);
    return Promise.resolve(null);
  },
}));

const REPO_TOKEN = "ghp_repo_0123456789abcdefghij";
const WORKFLOW_TOKEN = "ghp_flow_0123456789abcdefghij";
const REASON = "Git could not push because this computer has no GitHub login saved for Git.";

let api: FakeHostingApi;
beforeAll(async () => {
  api = await startFakeHostingApi({
    tokens: {
      [REPO_TOKEN]: { login: "octo", scopes: "repo, workflow" },
      [WORKFLOW_TOKEN]: { login: "flow", scopes: "workflow" },
    },
    polls: [{ error: "authorization_pending" }, { access_token: REPO_TOKEN }],
  });
});
afterAll(() => api.close());

const seen = { notifications: [] as unknown[], signedIn: [] as unknown[] };
const onNotification = (event: Event) => seen.notifications.push((event as CustomEvent).detail);
const onSignedIn = (event: Event) => seen.signedIn.push((event as CustomEvent).detail);

beforeEach(() => {
  localStorage.clear();
  Object.assign(hosting, { web: api.base, api: api.base, clientId: "" });
  Object.assign(git, { statusFails: null, storeFails: null, stored: [], forgotten: 0, opened: [] });
  git.status = { signed_in: false, username: null, helper: "store" };
  seen.notifications = [];
  seen.signedIn = [];
  window.addEventListener("tovrane-app-notification", onNotification);
  window.addEventListener(GITHUB_SIGNED_IN_EVENT, onSignedIn);
});
afterEach(() => {
  cleanup();
  window.removeEventListener("tovrane-app-notification", onNotification);
  window.removeEventListener(GITHUB_SIGNED_IN_EVENT, onSignedIn);
});

const instantWait = () => Promise.resolve(true);

async function openDialog(reason?: string) {
  render(<GitHubSignInDialog wait={instantWait} />);
  act(() => openGitHubSignIn(reason));
  await waitFor(() => expect(screen.queryByText("Checking…")).toBeNull());
  return screen.getByTestId("github-sign-in");
}

const tokenField = () => screen.getByLabelText("Personal access token") as HTMLInputElement;
const saveButton = () => screen.getByRole("button", { name: "Save" }) as HTMLButtonElement;
function typeToken(token: string) {
  fireEvent.change(tokenField(), { target: { value: token } });
}

describe("GitHubSignInDialog", () => {
  it("opens on the window event with the reason and the state, and saves only a 20-character token", async () => {
    const dialog = await openDialog(REASON);
    expect(dialog.textContent).toContain(REASON);
    expect(dialog.textContent).toContain("Not signed in on this computer");
    expect(screen.getByRole("heading", { name: "Sign in with a token" })).toBeTruthy();
    // No client id: the browser sign-in is not offered.
    expect(screen.queryByRole("button", { name: "Continue with GitHub" })).toBeNull();
    expect(tokenField().type).toBe("password");
    typeToken("  ghp_0123456789abcde  ");
    expect(saveButton().disabled).toBe(true);
    typeToken("ghp_0123456789abcdef");
    expect(saveButton().disabled).toBe(false);

    // A token with a space inside fails before any request.
    const before = api.requests.length;
    typeToken("ghp_0123456789 abcdefgh");
    fireEvent.click(saveButton());
    await screen.findByText("That token has spaces in it. Copy it again from GitHub.");
    expect(api.requests.length).toBe(before);

    fireEvent.click(screen.getByRole("button", { name: /Create a token on GitHub/ }));
    expect(git.opened).toEqual([`${api.base}/settings/tokens/new?scopes=repo,workflow&description=Tovrane%20Git`]);
  });

  it("stores a checked token, announces it, and stays open with the scope and plain-text notes", async () => {
    await openDialog(REASON);
    typeToken(WORKFLOW_TOKEN);
    fireEvent.click(saveButton());
    await screen.findByText(/which is not encrypted/);
    expect(git.stored).toEqual([["flow", WORKFLOW_TOKEN]]);
    expect(seen.signedIn).toEqual([{ login: "flow" }]);
    expect(seen.notifications).toEqual([
      {
        kind: "success",
        title: "Signed in to GitHub as @flow",
        body: "Git on this computer can push and pull now. Saved in a plain file (~/.git-credentials).",
        nativePolicy: "unattended",
      },
    ]);
    const dialog = screen.getByTestId("github-sign-in");
    expect(dialog.textContent).toContain(
      'This token has no "repo" scope, so pushes to private repositories will fail. Create one with "repo" ticked.',
    );
    expect(dialog.textContent).toContain("Saved in a plain file (~/.git-credentials), which is not encrypted.");
    expect(dialog.textContent).toContain("Signed in as @flow");
    expect(dialog.textContent).not.toContain(REASON);
    expect(screen.getByRole("heading", { name: "Use a different token" })).toBeTruthy();
    expect(tokenField().value).toBe("");
  });

  it("closes after a clean store into an encrypted helper", async () => {
    git.status = { signed_in: false, username: null, helper: "manager" };
    await openDialog();
    typeToken(REPO_TOKEN);
    fireEvent.click(saveButton());
    await waitFor(() => expect(screen.queryByTestId("github-sign-in")).toBeNull());
    expect(seen.notifications).toMatchObject([
      { body: "Git on this computer can push and pull now. Saved in Git Credential Manager." },
    ]);
  });

  it("switches on git's credential helper only with the user's consent", async () => {
    git.status = { signed_in: false, username: null, helper: null };
    await openDialog();
    typeToken(REPO_TOKEN);
    expect(saveButton().disabled).toBe(true);
    fireEvent.click(screen.getByRole("checkbox", { name: /switch on the system credential helper/ }));
    expect(saveButton().disabled).toBe(false);
    fireEvent.click(saveButton());
    await waitFor(() => expect(git.stored).toEqual([["octo", REPO_TOKEN]]));

    // The consent is asked again on the next opening, and when git's state could not be read.
    cleanup();
    git.statusFails = "Failed to run git: No such file or directory (os error 2)";
    const dialog = await openDialog();
    expect(dialog.textContent).toContain("Could not check: git did not run");
    expect(dialog.textContent).toContain("Failed to run git: No such file or directory (os error 2)");
    typeToken(REPO_TOKEN);
    expect(saveButton().disabled).toBe(true);
    expect((screen.getByRole("checkbox") as HTMLInputElement).checked).toBe(false);
  });

  it("reports a store git did not keep as a failure, without the token, and announces nothing", async () => {
    git.storeFails = `The sign-in was not stored: git's credential helper "store" did not give it back (${REPO_TOKEN}).`;
    await openDialog(REASON);
    typeToken(REPO_TOKEN);
    fireEvent.click(saveButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe(
      `The sign-in was not stored: git's credential helper "store" did not give it back ([token]).`,
    );
    expect(seen.notifications).toEqual([]);
    expect(seen.signedIn).toEqual([]);
    expect(screen.getByTestId("github-sign-in").textContent).toContain("Not signed in on this computer");
  });

  it("shows a refused token's reason and never the token itself", async () => {
    await openDialog();
    const unknown = "ghp_unknown_0123456789abcdef";
    typeToken(unknown);
    fireEvent.click(saveButton());
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toBe("GitHub did not accept that token. It may be mistyped, expired or revoked.");
    expect(document.body.textContent).not.toContain(unknown);
    expect(git.stored).toEqual([]);
  });

  it("signs out through git and says so", async () => {
    git.status = { signed_in: true, username: "octo", helper: "store" };
    const dialog = await openDialog(REASON);
    expect(dialog.textContent).toContain("Signed in as @octo");
    expect(dialog.textContent).not.toContain(REASON);
    fireEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await screen.findByText("Git on this computer no longer has a GitHub login saved.");
    expect(git.forgotten).toBe(1);
    expect(dialog.textContent).toContain("Not signed in on this computer");
  });

  it("refuses a hosting address that is not https", async () => {
    hosting.api = "http://api.example.com";
    await openDialog();
    expect(screen.getByRole("alert").textContent).toContain("The GitHub API address is not an https address");
    typeToken(REPO_TOKEN);
    expect(saveButton().disabled).toBe(true);
  });

  it("signs in through the browser when a client id is configured, and a close cancels the wait", async () => {
    hosting.clientId = "client-1";
    await openDialog(REASON);
    expect(screen.getByRole("heading", { name: "Sign in with your browser" })).toBeTruthy();
    expect(screen.getByRole("heading", { name: "Or use a token" })).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Continue with GitHub" }));
    await waitFor(() => expect(git.stored).toEqual([["octo", REPO_TOKEN]]));
    expect(git.opened).toEqual([`${api.base}/login/device`]);
    expect(seen.signedIn).toEqual([{ login: "octo" }]);

    // A wait that never ends by itself: Escape closes the dialog and ends it with nothing shown.
    cleanup();
    git.status = { signed_in: false, username: null, helper: "store" };
    render(
      <GitHubSignInDialog
        wait={(_, signal) => new Promise((resolve) => signal.addEventListener("abort", () => resolve(false)))}
      />,
    );
    act(() => openGitHubSignIn());
    fireEvent.click(await screen.findByRole("button", { name: "Continue with GitHub" }));
    await screen.findByText("Waiting for GitHub…");
    expect(screen.getByTestId("device-code").textContent).toBe("WDJB-MJHT");
    fireEvent.keyDown(screen.getByTestId("github-sign-in"), { key: "Escape" });
    await waitFor(() => expect(screen.queryByTestId("github-sign-in")).toBeNull());
    act(() => openGitHubSignIn());
    await waitFor(() => expect(screen.queryByText("Checking…")).toBeNull());
    expect(screen.queryByText("Waiting for GitHub…")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(git.stored).toEqual([["octo", REPO_TOKEN]]);
  });
});
