// Waits on what the page has drawn rather than on the clock: a screenshot or a
// measurement taken mid-transition shows neither the old state nor the new.

/**
 * Resolves once `count` animation frames have gone by in the page: what its
 * listeners changed before the call has been laid out and drawn.
 * @param {import("playwright-core").Page} page
 */
export const framesDrawn = (page, count = 2) =>
  page.evaluate(
    (left) =>
      new Promise((resolve) => {
        const next = () => (--left <= 0 ? resolve(undefined) : requestAnimationFrame(next));
        requestAnimationFrame(next);
      }),
    count,
  );

/**
 * Waits until no finite animation or transition of the page is running.
 * Endless ones (a terminal's blinking cursor) never settle and are left out.
 * @param {import("playwright-core").Page} page
 */
export const animationsSettled = (page) =>
  page.waitForFunction(() =>
    document
      .getAnimations()
      .every(
        (animation) =>
          animation.playState !== "running" || animation.effect?.getComputedTiming().iterations === Infinity,
      ),
  );
