// The history's row slots, through React itself: what a scroll does to the
// list's elements (kept, rewritten in place, moved or made) for the steps a
// scrolled history takes.

import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { RowSlots } from "./HistoryList";

afterEach(cleanup);

const keys = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => `k${from + i}`);

function Rows({ shown, slots }: { shown: string[]; slots: RowSlots }) {
  const assigned = slots.assign(shown);
  return (
    <ul>
      {shown.map((key, at) => (
        <li key={assigned[at]}>{key}</li>
      ))}
    </ul>
  );
}

/** Draws `steps` in turn; for each, the elements put in place (moved or made) and those showing another row. */
function scroll(steps: string[][], slots = new RowSlots()) {
  const view = render(<Rows shown={steps[0]!} slots={slots} />);
  const list = view.container.querySelector("ul")!;
  const observer = new MutationObserver(() => undefined);
  observer.observe(list, { childList: true });
  return steps.slice(1).map((shown) => {
    const before = new Map([...list.children].map((element) => [element, element.textContent]));
    view.rerender(<Rows shown={shown} slots={slots} />);
    const placed = new Set(observer.takeRecords().flatMap((record) => [...record.addedNodes]));
    const elements = [...list.children];
    expect(elements.map((element) => element.textContent)).toEqual(shown);
    return {
      placed: elements.filter((element) => placed.has(element)).length,
      rewritten: elements.filter((element) => before.has(element) && before.get(element) !== element.textContent)
        .length,
    };
  });
}

describe("RowSlots", () => {
  it("moves or makes only the rows a short scroll brings in, and rewrites in place on a long step", () => {
    // A view of 30 rows, as the panel draws.
    const [down, up, step, jump, taller, shorter] = scroll([
      keys(0, 29),
      keys(2, 31),
      keys(0, 29),
      keys(27, 56),
      keys(1000, 1029),
      keys(1000, 1033),
      keys(1000, 1010),
    ]);
    // Two rows either way: the rows staying keep their elements untouched.
    expect(down).toEqual({ placed: 2, rewritten: 2 });
    expect(up!.placed).toBe(2);
    expect(up!.rewritten).toBeLessThanOrEqual(2);
    // Three rows staying of thirty: every element keeps its place, 27 moves avoided.
    expect(step).toEqual({ placed: 0, rewritten: 30 });
    expect(jump).toEqual({ placed: 0, rewritten: 30 });
    expect(taller).toEqual({ placed: 4, rewritten: 0 });
    expect(shorter).toEqual({ placed: 0, rewritten: 0 });
  });

  it("never gives the focused row's slot to another row", () => {
    const slots = new RowSlots();
    slots.assign(keys(0, 2));
    slots.focus("k0");
    // k0 leaves: its element goes with it, and no other commit takes it over.
    const next = slots.assign(keys(3, 5));
    expect(next).not.toContain(0);
    expect(new Set(next).size).toBe(3);
    slots.focus(null);
    expect(slots.assign(keys(6, 9))).toEqual(expect.arrayContaining([0]));

    // A focused row that stays keeps its slot, on a long step too.
    slots.assign(keys(0, 29));
    slots.focus("k28");
    const held = slots.assign(keys(0, 29))[28];
    expect(slots.assign(keys(28, 57))[0]).toBe(held);
  });
});
