#!/usr/bin/env bash
# Every script that builds or runs tests takes its jobs from JOBS (and its
# tests at once from TEST_JOBS): no build or ctest run with a number of jobs
# of its own, or with none (one job), in scripts/, bench/run or .ci/run.
#
#   scripts_jobs_test.sh SOURCE_DIR
set -euo pipefail
cd "$1"
failed=0
for script in scripts/* bench/run .ci/run; do
    # The commands that build or test, each joined with its continued lines,
    # comments left out.
    runs="$(awk '/^ *#/ { next } { line = line $0 } /\\$/ { sub(/\\$/, "", line); next }
                 { print line; line = "" }' "$script" |
        grep -E '(^|[^[:alnum:]_-])(cmake --build|ctest) ' || true)"
    [ -n "$runs" ] || continue
    if ! grep -q 'JOBS' "$script"; then
        echo "FAILED: $script builds or tests without reading JOBS"
        failed=1
    fi
    while IFS= read -r run; do
        if ! grep -qE -- '-j "\$(jobs|test_jobs)"' <<<"$run"; then
            echo "FAILED: $script: not JOBS' jobs: $run"
            failed=1
        fi
    done <<<"$runs"
done
exit "$failed"
