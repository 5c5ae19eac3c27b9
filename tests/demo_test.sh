#!/usr/bin/env bash
# scripts/demo, run with built programs and without a terminal, for each
# layout of the sample: it ends with 0; its screens (each begins with a line
# "== N/4 TITLE ==") come in order and fit an 80x25 window, 24 lines each
# and the 25th for the wait for Enter on a terminal, no line wider than 80
# columns, no control byte but LF; the dialogue moved the sample to E, and
# the command line's undo put its copy back as it was.
# Usage: demo_test.sh DEMO ORVEXSET ORVEX_SAMPLE
set -u
demo=$1
failures=0
fail() {
    echo "FAIL ($layout): $*"
    failures=$((failures + 1))
}
for layout in "" --pools-in-formats --upper-case-names; do
    # shellcheck disable=SC2086
    out=$(ORVEXSET=$2 ORVEX_SAMPLE=$3 "$demo" $layout </dev/null 2>&1)
    status=$?
    [[ $status == 0 ]] || fail "ended with $status: $out"
    if LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' <<<"$out"; then
        fail "a control byte in the output"
    fi
    headers=$(grep -E '^== [0-9]+/4 ' <<<"$out" | cut -d' ' -f2 | tr '\n' ' ')
    [[ $headers == "1/4 2/4 3/4 4/4 " ]] || fail "screens $headers"
    [[ $(head -n 1 <<<"$out") == "== 1/4 "* ]] || fail "output before the first screen"
    awk '/^== [0-9]+\/4 / { if (n > 24) print "screen " s ": " n " lines"; s = $2; n = 0 }
         { n++; if (length($0) > 80) print "a line of " length($0) " columns: " $0 }
         END { if (n > 24) print "screen " s ": " n " lines" }' <<<"$out" >"${TMPDIR:-/tmp}/demo_test.$$"
    while IFS= read -r problem; do fail "$problem"; done <"${TMPDIR:-/tmp}/demo_test.$$"
    rm -f "${TMPDIR:-/tmp}/demo_test.$$"
    after=$(sed -n '/^== 3\/4 /,/^== 4\/4 /p' <<<"$out")
    [[ $(grep -c '"E:\\TEX\\FMT\\"\|drives E E' <<<"$after") == 4 ]] ||
        fail "the files after the dialogue are not all on E: $after"
    grep -q '^orvexset ended with exit code 0\.' <<<"$after" || fail "the dialogue's exit code"
    line=$(sed -n '/^== 4\/4 /,$p' <<<"$out")
    grep -qi '(backup tex.exe.~1~)$' <<<"$line" || fail "no backup on the command line: $line"
    [[ $(tail -n 4 <<<"$line" | grep -c 'C:') == 4 ]] || fail "the undo left: $(tail -n 4 <<<"$line")"
done
if ((failures > 0)); then
    echo "$failures demo check(s) failed"
    exit 1
fi
echo "all demo checks passed"
