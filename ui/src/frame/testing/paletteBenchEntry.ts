// Benchmark-only entry: the interface as shipped, with a project file list of
// 500 entries put in through the project seam the workspace's controller
// fills, so the palette benchmark (bench/ui) types over 500 entries. Built by
// `npm run build:bench` into bench/ui/.build/; never part of ui/dist.

import "../../main";
import { setProjectFiles } from "../project";

const FOLDERS = ["src/components", "src/views", "lib/util", "tests/unit", "docs/guide"];
const WORDS = ["view", "toggle", "panel", "store", "helper", "layout", "theme"];

setProjectFiles(
  Array.from({ length: 500 }, (_, index) => {
    const name = `${WORDS[index % WORDS.length]}-${index}.ts`;
    return { path: `${FOLDERS[index % FOLDERS.length]}/${name}`, name };
  }),
);
