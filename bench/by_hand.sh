#!/usr/bin/env bash
# The relocation of a distribution to another drive as a user would do it by
# hand: find each place with grep, write the letter with dd, put the file's
# time back with touch.
#
#   bench/by_hand.sh DIR LETTER
set -euo pipefail
dir="$1"
letter="$2"
ref="$(mktemp)"
trap 'rm -f "$ref"' EXIT

# Writes the letter over the byte before the first occurrence of the text,
# keeping the file's modification time.
patch_before() {
    local file="$1" text="$2" offset
    offset="$(LC_ALL=C grep -obUaF -- "$text" "$file" | head -n 1 | cut -d: -f1)"
    [ -n "$offset" ] || { echo "by_hand: '$text' not in $file" >&2; exit 1; }
    touch -r "$file" "$ref"
    printf '%s' "$letter" | dd of="$file" bs=1 seek="$((offset - 1))" conv=notrunc status=none
    touch -r "$ref" "$file"
}

for pool in tex.poo nohelp.poo; do
    patch_before "$dir/$pool" ':\TEX\INPUTS\'
    patch_before "$dir/$pool" ':\TEX\FONTTFMS\'
done
for exe in tex.exe initex.exe; do
    patch_before "$dir/$exe" ':\TEX\FMT\'
done
