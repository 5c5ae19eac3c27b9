#!/usr/bin/env bash
# bench/rounds.c: every command runs once a round, the order turned by one
# place each round, each run after its own preparation, in its folder with
# its input; the warm-up rounds are not counted; a failing command or
# preparation fails the whole.
#
#   rounds_test.sh ROUNDS_SOURCE C_COMPILER
set -euo pipefail
source_file="$1"
compiler="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
"$compiler" -O2 -Wall -Wextra -Werror -o "$work/rounds" "$source_file"

# Shows the first line where two texts differ.
expect() {
    local what="$1" want="$2" got="$3"
    if [ "$want" != "$got" ]; then
        echo "FAILED: $what"
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | head -n 6
        failed=1
    fi
}

# Each command appends its name and its input to one log, its preparation a
# mark; the log shows the order of everything that ran.
log="$work/log"
mkdir "$work/a" "$work/b" "$work/c"
printf 'in-a' >"$work/a/input"
printf 'in-b' >"$work/b/input"
cat >"$work/note" <<EOF2
#!/bin/sh
printf '%s %s %s\n' "\$1" "\$(basename "\$(pwd)")" "\$(cat)" >>"$log"
EOF2
chmod +x "$work/note"
{
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' A "echo prepare-A >>$log" "$work/a" "$work/a/input" \
        "$work/note" A
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' B "" "$work/b" "$work/b/input" "$work/note" B
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' C "" "$work/c" /dev/null "$work/note" C
} >"$work/spec"
"$work/rounds" 2 1 "$work/spec" >"$work/csv"
expect "the order of the runs: turned by one place a round, the preparation first" \
    "prepare-A
A a in-a
B b in-b
C c 
B b in-b
C c 
prepare-A
A a in-a
C c 
prepare-A
A a in-a
B b in-b" "$(cat "$log")"
expect "the header and the runs counted, the warm-up round left out" \
    "command,median,min,max,runs
A,2
B,2
C,2" "$(sed '1!s/,[^,]*,[^,]*,[^,]*,/,/' "$work/csv")"
# Median, fastest and slowest in order, each a time in seconds.
if ! awk -F, 'NR > 1 && !($3 <= $2 && $2 <= $4 && $3 > 0 && $4 < 5) { bad = 1 } END { exit bad }' \
    "$work/csv"; then
    echo "FAILED: the times are not fastest <= median <= slowest: $(cat "$work/csv")"
    failed=1
fi

# A command that fails, or a preparation that fails, ends the timing.
printf '%s\t%s\t%s\t%s\t%s\n' F "" "$work" /dev/null false >"$work/fails"
printf '%s\t%s\t%s\t%s\t%s\n' P "exit 3" "$work" /dev/null true >"$work/prepare-fails"
for spec in fails prepare-fails; do
    if "$work/rounds" 1 0 "$work/$spec" >/dev/null 2>"$work/err"; then
        echo "FAILED: rounds succeeds where its $spec"
        failed=1
    fi
done
exit "$failed"
