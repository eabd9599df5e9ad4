#!/usr/bin/env bash
# Prints the names of the tests that failed, for each stage of `make test`
# named on the command line (native, sanitized, vitest, e2e), from what the
# stage left: ctest's LastTestsFailed.log, vitest's JSON report, the e2e
# runner's list. A stage that failed without naming a test failed in its
# build or set-up; its own output above says how.
set -u
build=${BUILD_DIR:-build}
sanitized=${SANITIZE_DIR:-$build-asan}
results=${TEST_RESULTS:-$build/test-results}

# The tests of a vitest JSON report that failed, as "file > test"; a file
# that failed as a whole (it did not load) by its name alone.
vitest_failures() {
  node -e '
    const report = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    const path = require("path");
    for (const file of report.testResults ?? []) {
      const name = path.relative(process.cwd(), file.name);
      const failed = (file.assertionResults ?? []).filter((test) => test.status === "failed");
      for (const test of failed) console.log(`${name} > ${test.fullName}`);
      if (failed.length === 0 && file.status === "failed") console.log(name);
    }
  ' "$1" 2>/dev/null
}

echo
echo "Failed tests:"
for stage in "$@"; do
  names=""
  case $stage in
    native) [ -s "$build/Testing/Temporary/LastTestsFailed.log" ] &&
      names=$(sed 's/^[0-9]*://' "$build/Testing/Temporary/LastTestsFailed.log") ;;
    sanitized) [ -s "$sanitized/Testing/Temporary/LastTestsFailed.log" ] &&
      names=$(sed 's/^[0-9]*://' "$sanitized/Testing/Temporary/LastTestsFailed.log") ;;
    vitest) [ -s "$results/vitest.json" ] && names=$(cd ui && vitest_failures "$results/vitest.json") ;;
    e2e) [ -s "$results/e2e-failed.txt" ] && names=$(cat "$results/e2e-failed.txt") ;;
  esac
  if [ -n "$names" ]; then
    printf '%s\n' "$names" | sed "s/^/  $stage: /"
  else
    echo "  $stage: failed before any test did (its build or set-up; see its output above)"
  fi
done
