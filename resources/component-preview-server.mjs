#!/usr/bin/env node
// The component-preview runner's place in the resource folder. The runner
// itself arrives with the editor's preview work; until then it says so and
// stops, so a caller sees a clear failure instead of a silent one.
process.stderr.write("The component preview runner is not included in this build yet.\n");
process.exit(1);
