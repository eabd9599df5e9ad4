// A node:test reporter that writes one line for each test that failed: its
// file and its name. `make test` lists them at the end of a red run. A suite
// that failed only because a test in it did is left out; a file that failed
// as a whole (it did not load, or its process ended) is listed by its name.

import path from "node:path";

/** @param {AsyncIterable<{ type: string, data: any }>} source */
export default async function* failedTests(source) {
  for await (const event of source) {
    if (event.type !== "test:fail") continue;
    const { name, file, details } = event.data;
    if (details?.error?.failureType === "subtestsFailed") continue;
    const where = file ? path.relative(process.cwd(), file) : "";
    if (!where || name === file) yield `${where || name}\n`;
    else yield `${where}: ${name}\n`;
  }
}
