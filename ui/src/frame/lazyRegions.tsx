// Regions that are not on screen when a window opens load on first use, so
// their libraries (the terminal emulator, the search and git panels) stay out of the
// first paint. Each shows "Loading" until its module is there.

import { lazy, Suspense, type ComponentProps } from "react";

const LazySearchPanel = lazy(() => import("../search/SearchPanel").then((module) => ({ default: module.SearchPanel })));
const LazyGitPanel = lazy(() => import("../git/GitPanel").then((module) => ({ default: module.GitPanel })));
const LazyTerminalRegion = lazy(() =>
  import("../terminal/TerminalRegion").then((module) => ({ default: module.TerminalRegion })),
);

function RegionLoading() {
  return (
    <div className="region-loading" role="status">
      Loading
    </div>
  );
}

export function SearchRegion(props: ComponentProps<typeof LazySearchPanel>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazySearchPanel {...props} />
    </Suspense>
  );
}

export function GitRegion(props: ComponentProps<typeof LazyGitPanel>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyGitPanel {...props} />
    </Suspense>
  );
}

export function TerminalRegion(props: ComponentProps<typeof LazyTerminalRegion>) {
  return (
    <Suspense fallback={<RegionLoading />}>
      <LazyTerminalRegion {...props} />
    </Suspense>
  );
}
