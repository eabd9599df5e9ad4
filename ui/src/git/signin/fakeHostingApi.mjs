/* global Buffer */
// Test support: the Git hosting service's token check and device sign-in on
// 127.0.0.1, serving the web and API paths from one address. Tokens it knows
// answer their login (and their scopes header when given); any other token is
// refused with 401. The device sign-in answers the polls in the order given,
// repeating the last. Every request is recorded. Types: fakeHostingApi.d.mts.

import { createServer } from "node:http";

export async function startFakeHostingApi({ tokens = {}, deviceCode, polls = [] } = {}) {
  const requests = [];
  const server = createServer((incoming, response) => {
    const chunks = [];
    incoming.on("data", (chunk) => chunks.push(chunk));
    incoming.on("end", () => {
      const body = Buffer.concat(chunks).toString("utf8");
      let json = null;
      try {
        json = body ? JSON.parse(body) : null;
      } catch {
        json = null;
      }
      requests.push({ method: incoming.method ?? "", url: incoming.url ?? "", headers: incoming.headers, json });
      const answer = (status, value, headers = {}) => {
        response.writeHead(status, { "Content-Type": "application/json", ...headers });
        response.end(JSON.stringify(value));
      };
      const route = `${incoming.method} ${(incoming.url ?? "").split("?")[0]}`;
      if (route === "GET /user") {
        const presented = /^Bearer (.+)$/.exec(incoming.headers.authorization ?? "")?.[1];
        const known = presented === undefined ? undefined : fake.tokens[presented];
        if (!known) return answer(401, { message: "Bad credentials" });
        if (known.status) return answer(known.status, known.message ? { message: known.message } : {});
        return answer(
          200,
          { login: known.login, name: known.name ?? null },
          known.scopes === undefined ? {} : { "X-OAuth-Scopes": known.scopes },
        );
      }
      if (route === "POST /login/device/code") {
        return answer(
          200,
          deviceCode ?? { device_code: "device-1", user_code: "WDJB-MJHT", expires_in: 900, interval: 5 },
        );
      }
      if (route === "POST /login/oauth/access_token") {
        const polled = requests.filter((request) => request.url === "/login/oauth/access_token").length;
        return answer(200, polls[Math.min(polled, polls.length) - 1] ?? { error: "authorization_pending" });
      }
      answer(404, { message: "Not Found" });
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  const fake = {
    base: `http://127.0.0.1:${port}`,
    tokens: { ...tokens },
    requests,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
  return fake;
}
