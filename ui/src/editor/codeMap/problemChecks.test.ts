import { describe, expect, it } from "vitest";
import ts from "typescript";
import { runProblemChecks } from "./problemChecks";

const checks = (source: string) =>
  runProblemChecks(ts.createSourceFile("a.tsx", source, ts.ScriptTarget.Latest, true, ts.ScriptKind.TSX));

/** A component body with the given lines, plus a render that reads what the rows name. */
const component = (...lines: string[]) =>
  `import { useState, useEffect, useMemo } from "react";\nfunction Box({ id }) {\n${lines.join("\n")}\n  return <div />;\n}`;

// [case, source, expected title (or null: nothing with `near` in its title), severity]
const rows: [string, string, string | null, string?][] = [
  [
    "1 fires: initial state from a call",
    component("const [v, setV] = useState(load());", "use(v, setV);"),
    "Initial state is recomputed on every render",
    "info",
  ],
  ["1 quiet: Number() is cheap", component("const [v, setV] = useState(Number(id));", "use(v, setV);"), null],
  ["2 fires: hook in an if", component("if (id) { useThing(); }"), "useThing is called conditionally", "error"],
  [
    "2 fires: hook after an early return",
    component("if (!id) { return null; }", "useThing();"),
    "useThing is called after an early return",
    "error",
  ],
  ["2 quiet: hook inside a callback", component("const f = () => { if (id) useThing(); };"), null],
  [
    "3 fires: setter on every render",
    component("const [n, setN] = useState(0);", "setN(1);", "use(n);"),
    "State is set on every render: infinite loop",
    "error",
  ],
  [
    "3 warns: setter behind a condition",
    component("const [n, setN] = useState(0);", "if (id) setN(1);", "use(n);"),
    "State is set during render",
    "warning",
  ],
  [
    "3 quiet: setter in a handler",
    component("const [n, setN] = useState(0);", "const f = () => setN(1);", "use(n, f);"),
    null,
  ],
  [
    "4 fires: async effect",
    component("useEffect(async () => { await go(); }, []);"),
    "Effect function is async",
    "error",
  ],
  [
    "5 fires: missing dependency",
    component("useEffect(() => { show(id); }, []);"),
    "useEffect uses id but does not list it",
    "warning",
  ],
  [
    "5 quiet: exhaustive-deps comment",
    component("// eslint-disable-next-line react-hooks/exhaustive-deps", "useEffect(() => { show(id); }, []);"),
    null,
  ],
  [
    "6 fires: recreated object",
    component("const opts = { id };", "useEffect(() => { show(opts); }, [opts]);"),
    "useEffect depends on opts, which is recreated every render",
    "warning",
  ],
  [
    "8 fires: effect sets a listed state",
    component("const [count, setCount] = useState(0);", "useEffect(() => { setCount(count + 1); }, [count]);"),
    "Effect sets count, which re-runs the same effect: infinite loop",
    "error",
  ],
  [
    "8 warns: conditional set of a listed state",
    component(
      "const [count, setCount] = useState(0);",
      "useEffect(() => { if (count < 3) setCount(count + 1); }, [count]);",
    ),
    "Effect sets count, which re-runs the same effect",
    "warning",
  ],
  [
    "8 fires: effect without a list sets state",
    component("const [n, setN] = useState(0);", "useEffect(() => { setN(n + 1); });"),
    "Effect without dependencies sets n: infinite loop",
    "error",
  ],
  [
    "9 fires: derived state",
    component("const [full, setFull] = useState('');", "useEffect(() => { setFull(id + '!'); }, [id]);", "use(full);"),
    "full is derived state",
    "info",
  ],
  [
    "10 fires: listener without cleanup",
    component("useEffect(() => { window.addEventListener('resize', go); }, []);"),
    "addEventListener is never cleaned up",
    "warning",
  ],
  [
    "10 quiet: listener with cleanup",
    component(
      "useEffect(() => { window.addEventListener('resize', go); return () => window.removeEventListener('resize', go); }, []);",
    ),
    null,
  ],
  [
    "11 fires: timeout that sets state",
    component("const [n, setN] = useState(0);", "useEffect(() => { setTimeout(() => setN(1), 10); }, []);", "use(n);"),
    "Timeout can fire after the component is gone",
    "info",
  ],
  [
    "12 fires: out-of-order responses",
    component(
      "const [d, setD] = useState(null);",
      "useEffect(() => { load(id).then((r) => setD(r)); }, [id]);",
      "use(d);",
    ),
    "Responses can arrive out of order",
    "warning",
  ],
  [
    "12 quiet: guarded by ignore",
    component(
      "const [d, setD] = useState(null);",
      "useEffect(() => { let ignore = false; load(id).then((r) => { if (!ignore) setD(r); }); return () => { ignore = true; }; }, [id]);",
      "use(d);",
    ),
    null,
  ],
  [
    "13 fires: stale state in a timer",
    component("const [n, setN] = useState(0);", "const tick = () => setTimeout(() => setN(n + 1), 5);", "use(tick);"),
    "setN uses a stale n",
    "warning",
  ],
  [
    "13 quiet: updater form",
    component(
      "const [n, setN] = useState(0);",
      "const tick = () => setTimeout(() => setN((p) => p + 1), 5);",
      "use(tick, n);",
    ),
    null,
  ],
  [
    "14 fires: push on state",
    component("const [list, setList] = useState([]);", "const add = (x) => { list.push(x); setList(list); };"),
    "list is changed in place with .push()",
    "error",
  ],
  [
    "15 fires: assignment into state",
    component("const [form, setForm] = useState({});", "const f = () => { form.name = 'x'; setForm(form); };"),
    "form is modified directly",
    "error",
  ],
  [
    "16 fires: count && markup",
    "function L({ items }) { return <div>{items.length && <ul />}</div>; }",
    'Shows "0" when items.length is 0',
    "warning",
  ],
  ["16 quiet: explicit comparison", "function L({ items }) { return <div>{items.length > 0 && <ul />}</div>; }", null],
  [
    "17 fires: list without keys",
    "function L({ items }) { return <ul>{items.map((item) => <li>{item}</li>)}</ul>; }",
    "List items have no key",
    "warning",
  ],
  [
    "18 fires: index as key",
    "function L({ items }) { return <ul>{items.map((item, i) => <li key={i}>{item}</li>)}</ul>; }",
    "List key is the array index",
    "info",
  ],
  [
    "17 quiet: stable key",
    "function L({ items }) { return <ul>{items.map((item) => <li key={item.id}>{item}</li>)}</ul>; }",
    null,
  ],
  [
    "19 fires: state never read",
    component("const [n, setN] = useState(0);", "const f = () => setN(2);", "use(f);"),
    "n is set but never read",
    "info",
  ],
  ["20 fires: state never changes", component("const [n, setN] = useState(0);", "use(n);"), "n never changes", "info"],
  ["21 fires: assignment in a condition", "let a = 1; if (a = 2) {}", "Assignment inside a condition", "error"],
  ["22 fires: comparison with NaN", "const x = 1; if (x === NaN) {}", "Comparison with NaN is always false", "error"],
  [
    "23 fires: self comparison in call arguments",
    "const a = 1; f(a === a);",
    "A value is compared with itself",
    "warning",
  ],
  ["23 quiet: sides with parentheses", "f(g() === g());", null],
  ["24 fires: misspelt typeof", 'const v = 1; if (typeof v === "strng") {}', 'typeof is never "strng"', "error"],
  ["25 fires: loose equality", "const a = 1, b = '1'; f(a == b);", "Loose equality converts types", "info"],
  ["25 quiet: loose null check", "const a = 1; f(a == null);", null],
  ["26 fires: then without catch", "load().then((r) => use(r));", "Promise has no error handling", "warning"],
  ["26 quiet: then with catch", "load().then((r) => use(r)).catch(report);", null],
  [
    "27 fires: fetch without status check",
    'async function get() { const r = await fetch("/x"); return r.json(); }',
    "fetch() never checks the response status",
    "info",
  ],
  [
    "27 quiet: fetch checks ok",
    'async function get() { const r = await fetch("/x"); if (!r.ok) throw new Error("x"); return r.json(); }',
    null,
  ],
  [
    "27 quiet: the status is read in a then callback",
    'function get() { return fetch("/x").then((r) => { if (!r.ok) throw 0; return r.json(); }); }',
    null,
  ],
  [
    "27 quiet: ok taken apart in a then callback's parameters",
    'function get() { fetch("/x").then(({ ok }) => ok); }',
    null,
  ],
  [
    "27 fires: the status is read only in a nested helper",
    'async function get() { const r = await fetch("/x"); const bad = () => r.ok; return r.json(); }',
    "fetch() never checks the response status",
    "info",
  ],
  [
    "28 fires: independent awaits",
    "async function g() { const a = await one(); const b = await two(); use(a, b); }",
    "2 independent awaits run one after another",
    "info",
  ],
  ["28 quiet: dependent awaits", "async function g() { const a = await one(); const b = await two(a); use(b); }", null],
  [
    "29 fires: await in a loop",
    "async function g(items) { for (const i of items) { await save(i); } }",
    "await inside a loop runs one item at a time",
    "info",
  ],
  ["30 fires: debugger", "function g() { debugger; }", "debugger statement left in", "warning"],
];

describe("problem checks", () => {
  it.each(rows)("%s", (_name, source, title, severity) => {
    const found = checks(source);
    if (title === null) {
      const near = _name.match(/^(\d+)/)![1];
      const titlesByRow = rows.filter(([other, , t]) => other.startsWith(`${near} `) && t).map(([, , t]) => t);
      expect(titlesByRow.length, `check ${near} has a firing row`).toBeGreaterThan(0);
      for (const other of titlesByRow) expect(found.map((issue) => issue.title)).not.toContain(other);
      return;
    }
    expect(found).toEqual(expect.arrayContaining([expect.objectContaining({ title, severity })]));
  });

  it("lists one finding per category, line and title, errors first", () => {
    const found = checks("const a = 1; f(a === a, a === a); debugger; if (a = 2) {}");
    expect(found.filter((issue) => issue.title === "A value is compared with itself")).toHaveLength(1);
    expect(found.map((issue) => issue.severity)).toEqual(["error", "warning", "warning"]);
    expect(found[0]).toMatchObject({ id: "logic:1:Assignment inside a condition", line: 1 });
  });

  it("the exhaustive-deps comment silences missing dependencies but not a loop", () => {
    const found = checks(
      component(
        "const [count, setCount] = useState(0);",
        "// eslint-disable-next-line react-hooks/exhaustive-deps",
        "useEffect(() => { setCount(count + 1); show(id); }, [count]);",
      ),
    );
    const titles = found.map((issue) => issue.title);
    expect(titles).toContain("Effect sets count, which re-runs the same effect: infinite loop");
    expect(titles.some((title) => title.includes("does not list"))).toBe(false);
  });
});
