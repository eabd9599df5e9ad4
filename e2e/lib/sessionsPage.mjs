// Runs code against the chat session store module of the test entry
// (window.tovraneSessions) in a page behind the real front door.

export const MODEL = {
  id: "local-e2e",
  provider: "local",
  label: "E2E",
  model: "e2e",
  description: "",
  badge: "",
  badgeColor: "",
  category: "local",
};

/** Runs `body(S, project, model)` in the page, S being the session store module. */
export function inPage(page, body, arg) {
  return page.evaluate(
    async ({ source, arg, model }) => {
      const S = window.tovraneSessions;
      // eslint-disable-next-line no-new-func
      const run = new Function("S", "arg", "model", `return (${source})(S, arg, model);`);
      return run(S, arg, model);
    },
    { source: body.toString(), arg, model: MODEL },
  );
}
