#!/usr/bin/env bash
# The bash completion, loaded into bash: the completions of partial command
# lines, and its options against those --help lists.
# Usage: bash_completion_test.sh COMPLETION_FILE ORVEXSET_BINARY
set -u
completion=$1
program=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
failures=0

# shellcheck source=/dev/null
source "$completion" || { echo "cannot load $completion"; exit 1; }
complete -p orvexset >/dev/null || { echo "no completion registered for orvexset"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/dist/formats" "$work/distant" "$work/other dir"
: >"$work/dist/tex.exe" >"$work/dirt"
: >"$work/tex.exe.~2~" >"$work/nohelp.poo.~10~" >"$work/tex.poo.~2~" >"$work/tex.exe.~x~"
mkdir -p "$work/imgs"
: >"$work/imgs/hd.img.tex.exe.~3~" >"$work/imgs/hd.img.tex.poo.~5~" >"$work/imgs/other.img.tex.exe.~7~"
cd "$work" || exit 1

# expect "WORD WORD ..." "EXPECTED COMPLETIONS, one per line": the last word
# is the one being completed, split as bash splits at '='.
expect() {
    local line=$1 want=$2
    read -r -a COMP_WORDS <<<"$line"
    [[ $line == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _orvexset orvexset "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
    want=$(printf '%s' "$want" | sort)
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line'"
        echo "  expected: $(printf '%s' "$want" | tr '\n' ' ')"
        echo "  got:      $(printf '%s' "$got" | tr '\n' ' ')"
        failures=$((failures + 1))
    fi
}

expect "orvexset --d" $'--dir\n--drive\n--dry-run'
expect "orvexset --sh" "--show"
expect "orvexset -" $'-C\n-n\n-b\n-h\n--show\n--dir\n--drive\n--restore\n--dry-run\n--backup\n--json\n--image\n--partition\n--help\n--version'
expect "orvexset --j" "--json"
expect "orvexset --im dista" "distant"
expect "orvexset --image disk.img --partition " ""
expect "orvexset --image disk.img -C di" ""
expect "orvexset -n --ba" "--backup"
expect "orvexset --json --dri" "--drive"
expect "orvexset -b --dir dista" ""
expect "orvexset -C dista" "distant"
expect "orvexset -C di" $'dist\ndistant'
expect "orvexset -nC dista" "distant"
expect "orvexset -C dist/f" "dist/formats"
expect "orvexset -C oth" "other dir"
expect "orvexset --dir dis" ""
expect "orvexset --dir = dista" ""
expect "orvexset --di dista" ""
expect "orvexset --dir =" ""
expect "orvexset -C dist --drive " "$(printf '%s\n' {A..Z})"
expect "orvexset --drive E" "E"
expect "orvexset --drive e" "e"
expect "orvexset --dri = q" "q"
expect "orvexset --drive x y" ""
expect "orvexset -- -" ""
expect "orvexset --show -- di" $'dist\ndistant'
expect "orvexset -C dist -- dis" $'dist\ndistant'
expect "orvexset --show dis" $'dist\ndistant'
expect "orvexset -b --drive E dist di" $'dist\ndistant'
expect "orvexset -n --dir 'd:\\x' oth" "other dir"
expect "orvexset --re" "--restore"

# Whether bash is asked to add no space after the completion: only after
# --restore whole, so that =N can follow.
compopt() {
    local IFS=" "
    compopts+="$*;"
}
nospace() {
    local line=$1 want=$2
    read -r -a COMP_WORDS <<<"$line"
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    compopts=""
    _orvexset
    local got=no
    [[ $compopts == *"-o nospace"* ]] && got=yes
    if [[ $got != "$want" ]]; then
        echo "FAIL: '$line': no space after it: expected $want, got $got (${COMPREPLY[*]})"
        failures=$((failures + 1))
    fi
}
nospace "orvexset --re" yes
nospace "orvexset -n --r" yes
nospace "orvexset --restore" yes
nospace "orvexset --sh" no
nospace "orvexset --d" no
nospace "orvexset --restore = 1" no
unset -f compopt
expect "orvexset --restore =" $'2\n10'
expect "orvexset -n --rest = 1" "10"
expect "orvexset --restore dis" $'dist\ndistant'
expect "orvexset --image imgs/hd.img --restore =" $'3\n5'
expect "orvexset --image = imgs/hd.img --restore =" $'3\n5'

# --partition: the FAT partitions the program finds in the image (it lists
# them when there are several, names the one it takes when there is one),
# in images made here where the FAT tools are installed.
mkfs=$(PATH=$PATH:/sbin:/usr/sbin command -v mkfs.fat)
sfdisk=$(PATH=$PATH:/sbin:/usr/sbin command -v sfdisk)
if [[ -n $mkfs && -n $sfdisk ]]; then
    truncate -s 40M two.img
    printf 'label: dos\nstart=2048, size=32768, type=6\nstart=36864, size=32768, type=6\n' |
        "$sfdisk" -q two.img
    "$mkfs" -F 16 --offset=2048 two.img 16384 >/dev/null 2>&1
    "$mkfs" -F 16 --offset=36864 two.img 16384 >/dev/null 2>&1
    truncate -s 20M one.img
    printf 'label: dos\nstart=2048, size=32768, type=6\n' | "$sfdisk" -q one.img
    "$mkfs" -F 16 --offset=2048 one.img 16384 >/dev/null 2>&1
    "$mkfs" -C floppy.img 1440 >/dev/null
    expect "$program --image two.img --partition " $'1\n2'
    expect "$program --image = two.img --partition = 2" "2"
    expect "$program --image one.img -C /TEX --part " "1"
    expect "$program --image floppy.img --partition " ""
    expect "$program --partition " ""
else
    echo "skipped the --partition checks: no mkfs.fat or sfdisk"
fi

# Every option that --help lists is completed, and no other.
listed=$("$program" --help | grep -oE '^  (-[A-Za-z], )?--?[A-Za-z][a-z-]*' | tr ',' ' ' | tr -s ' ' '\n' |
    grep . | sort)
read -r -a COMP_WORDS <<<"orvexset -"
COMP_CWORD=1
_orvexset
offered=$(printf '%s\n' "${COMPREPLY[@]}" | sort)
if [[ $listed != "$offered" ]]; then
    echo "FAIL: --help lists: $(echo $listed); the completion offers: $(echo $offered)"
    failures=$((failures + 1))
fi

if ((failures > 0)); then
    echo "$failures completion check(s) failed"
    exit 1
fi
echo "all completion checks passed"
