import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type FakeHostingApi, startFakeHostingApi } from "./fakeHostingApi.mjs";
import {
  CANCELLED,
  checkToken,
  type DeviceSignIn,
  type HostingPlaces,
  type HostingTransport,
  hostingBase,
  lacksRepoScope,
  pollForToken,
  requestDeviceCode,
  withoutToken,
} from "./hosting";

const GOOD = "ghp_0123456789abcdefghijABCD";

let api: FakeHostingApi;
beforeAll(async () => {
  api = await startFakeHostingApi({
    tokens: {
      [GOOD]: { login: "octo", name: "Octo Cat", scopes: "repo, workflow" },
      ghp_workflowonly_0123456789: { login: "flow", scopes: "workflow" },
      ghp_noscopesheader_01234567: { login: "plain" },
      ghp_forbidden_0123456789abc: { status: 403, message: `Resource not accessible for ghp_forbidden_0123456789abc` },
      ghp_broken_0123456789abcdef: { status: 500 },
      ghp_nologin_0123456789abcde: {},
    },
  });
});
afterAll(() => api.close());

describe("hostingBase", () => {
  it.each([
    ["https://github.com", "https://github.com"],
    ["https://github.com/", "https://github.com"],
    ["github.com", "https://github.com"],
    ["  https://ghe.example.org/api/v3/  ", "https://ghe.example.org/api/v3"],
    ["http://127.0.0.1:4567", "http://127.0.0.1:4567"],
    ["http://localhost:80/", "http://localhost"],
    ["http://[::1]:9000", "http://[::1]:9000"],
    ["http://github.com", null],
    ["http://10.0.0.5:8080", null],
    ["http://127.0.0.1.example.com", null],
    ["ftp://github.com", null],
    ["https://user:secret@github.com", null],
    ["https://github.com/?next=x", null],
    ["", null],
    ["https://", null],
  ])("%s gives %s", (value, base) => {
    expect(hostingBase(value)).toBe(base);
  });
});

describe("checkToken", () => {
  it("sends the token only as a bearer header with the service's headers, and answers login, name and scopes", async () => {
    const before = api.requests.length;
    expect(await checkToken(`  ${GOOD}\n`, api.base)).toEqual({
      login: "octo",
      name: "Octo Cat",
      scopes: ["repo", "workflow"],
    });
    const [sent] = api.requests.slice(before);
    expect(sent).toMatchObject({ method: "GET", url: "/user" });
    expect(sent!.headers).toMatchObject({
      accept: "application/vnd.github+json",
      authorization: `Bearer ${GOOD}`,
      "user-agent": "Tovrane",
      "x-github-api-version": "2022-11-28",
    });
  });

  it.each([
    ["", "Paste a token first."],
    ["   ", "Paste a token first."],
    ["ghp_0123456789 abcdefghij", "That token has spaces in it. Copy it again from GitHub."],
  ])("refuses %j before any request", async (token, message) => {
    const before = api.requests.length;
    await expect(checkToken(token, api.base)).rejects.toThrow(message);
    expect(api.requests.length).toBe(before);
  });

  it.each([
    ["ghp_unknown_0123456789abcdef", "GitHub did not accept that token. It may be mistyped, expired or revoked."],
    // The service's own words, never with the token in them.
    ["ghp_forbidden_0123456789abc", "GitHub said: Resource not accessible for [token]"],
    ["ghp_broken_0123456789abcdef", "GitHub answered 500."],
    ["ghp_nologin_0123456789abcde", "GitHub answered 200."],
  ])("explains a refused token %s", async (token, message) => {
    await expect(checkToken(token, api.base)).rejects.toThrow(message);
  });

  it("tells a service it cannot reach apart from a refusal", async () => {
    const down: HostingTransport = () => Promise.reject(new Error(`connect ECONNREFUSED with ${GOOD}`));
    await expect(checkToken(GOOD, api.base, down)).rejects.toThrow(
      /^GitHub could not be reached\. Check the internet connection and try again\.$/,
    );
  });

  it("warns about a missing repo scope only when the header lists scopes", async () => {
    const workflowOnly = await checkToken("ghp_workflowonly_0123456789", api.base);
    expect(workflowOnly.scopes).toEqual(["workflow"]);
    expect(lacksRepoScope(workflowOnly.scopes)).toBe(true);
    const noHeader = await checkToken("ghp_noscopesheader_01234567", api.base);
    expect(noHeader.scopes).toBeUndefined();
    expect(lacksRepoScope(noHeader.scopes)).toBe(false);
    expect(lacksRepoScope(["public_repo"])).toBe(false);
  });

  it("scrubs every copy of the token from a text", () => {
    expect(withoutToken(`a ${GOOD} b ${GOOD}`, ` ${GOOD} `)).toBe("a [token] b [token]");
    expect(withoutToken("nothing here", "")).toBe("nothing here");
  });
});

describe("device sign-in", () => {
  const places = (base: string): HostingPlaces => ({ web: base, api: base, clientId: "client-1" });
  const answering =
    (status: number, body: unknown): HostingTransport =>
    () =>
      Promise.resolve({ status, body, headers: {} });

  it("asks for a code with the client id and defaults the page, expiry and interval", async () => {
    const fake = await startFakeHostingApi({ deviceCode: { device_code: "d", user_code: "U-1", interval: 2 } });
    try {
      const device = await requestDeviceCode(places(fake.base), undefined, () => 1_000);
      expect(device).toEqual({
        deviceCode: "d",
        userCode: "U-1",
        verificationUri: `${fake.base}/login/device`,
        expiresAt: 1_000 + 900_000,
        intervalSeconds: 5,
      });
      expect(fake.requests[0]).toMatchObject({
        method: "POST",
        url: "/login/device/code",
        json: { client_id: "client-1", scope: "repo workflow" },
      });
    } finally {
      await fake.close();
    }
  });

  it.each([
    [{ error: "unauthorized_client", error_description: "The client is not set up." }, "The client is not set up."],
    [{ user_code: "U-1" }, "GitHub sign-in could not start (400)."],
  ])("explains a code request without codes: %j", async (body, message) => {
    await expect(requestDeviceCode(places("https://github.com"), answering(400, body))).rejects.toThrow(message);
  });

  it("opens only an https page the service names", async () => {
    const named = (uri: string) =>
      requestDeviceCode(
        places("https://github.com"),
        answering(200, { device_code: "d", user_code: "u", verification_uri: uri }),
      ).then((device) => device.verificationUri);
    expect(await named("https://github.com/login/device")).toBe("https://github.com/login/device");
    expect(await named("javascript:alert(1)")).toBe("https://github.com/login/device");
    expect(await named("http://evil.example/login")).toBe("https://github.com/login/device");
  });

  const device: DeviceSignIn = {
    deviceCode: "d",
    userCode: "u",
    verificationUri: "",
    expiresAt: 60_000,
    intervalSeconds: 5,
  };

  it.each([
    [
      [{ error: "authorization_pending" }, { error: "authorization_pending" }, { access_token: "gho_x" }],
      "gho_x",
      [5, 5, 5],
    ],
    // slow_down: the larger of interval + 5 and the service's interval.
    [
      [{ error: "slow_down", interval: 7 }, { error: "slow_down", interval: 30 }, { access_token: "gho_y" }],
      "gho_y",
      [5, 10, 30],
    ],
    [[{ error: "access_denied" }], "Sign-in was cancelled on GitHub.", [5]],
    [[{ error: "expired_token" }], "The code expired. Start again.", [5]],
    [[{ error: "bad_verification_code", error_description: "Wrong code." }], "Wrong code.", [5]],
    [[{ error: "strange" }], "GitHub sign-in failed.", [5]],
  ])("polls %j", async (bodies, outcome, waits) => {
    const waited: number[] = [];
    const polls = [...bodies];
    const transport: HostingTransport = () => Promise.resolve({ status: 200, body: polls.shift(), headers: {} });
    const run = pollForToken(places("https://github.com"), device, new AbortController().signal, {
      transport,
      now: () => 0,
      wait: (ms) => (waited.push(ms / 1000), Promise.resolve(true)),
    });
    if (outcome.startsWith("gho_")) expect(await run).toBe(outcome);
    else await expect(run).rejects.toThrow(outcome);
    expect(waited).toEqual(waits);
  });

  it("keeps polling past a failed send, stops past the expiry, and ends at once on cancel", async () => {
    let sends = 0;
    const flaky: HostingTransport = () => {
      sends += 1;
      return sends === 1
        ? Promise.reject(new Error("reset"))
        : Promise.resolve({ status: 200, body: { access_token: "gho_z" }, headers: {} });
    };
    const instant = { now: () => 0, wait: () => Promise.resolve(true) };
    expect(
      await pollForToken(places("x"), device, new AbortController().signal, { transport: flaky, ...instant }),
    ).toBe("gho_z");

    await expect(
      pollForToken(places("x"), device, new AbortController().signal, {
        transport: flaky,
        ...instant,
        now: () => 60_001,
      }),
    ).rejects.toThrow("The code expired. Start again.");

    const cancel = new AbortController();
    const started = Date.now();
    const run = pollForToken(places("x"), device, cancel.signal, { transport: flaky, now: () => 0 });
    cancel.abort();
    await expect(run).rejects.toThrow(CANCELLED);
    expect(Date.now() - started).toBeLessThan(4_000);
  });
});
