// Every test file: time limits catch hangs, not slowness; a loaded machine
// renders slowly, so waiting for the screen allows more than one second.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10000 });
