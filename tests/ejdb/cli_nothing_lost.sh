#!/usr/bin/env bash
# The headless program used as careless and unlucky people use it: two loads
# at once, a typo, a damaged index, commands pointed at their own input, a
# failed device read, a file name in a single-byte code page, a folder that
# cardgen did not write. Nothing is lost and nothing is silently wrong.
#   cli_nothing_lost.sh BIN_FOLDER CARD_FOLDER SCRATCH_FOLDER
set -euo pipefail
bin=$1 card=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"
home=$scratch/home
cli() { "$bin/torvaej-cli" --home "$home" "$@"; }
fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs a command that must fail with exit code $1; its standard error goes to $scratch/err.
must_fail() {
  local want=$1; shift
  local rc=0
  "$@" > "$scratch/out" 2> "$scratch/err" || rc=$?
  [ "$rc" = "$want" ] || { cat "$scratch/err" >&2; fail "exit $rc, not $want: $*"; }
}
rows() { cli docs 2> "$scratch/docs.err" | wc -l; }

cli load "$card" > /dev/null
test "$(rows)" = 772 || fail "the first load"
cli sales --rate A > "$scratch/totals.one"
cli sales-lines --include-canceled "$(head -1 "$scratch/totals.one" | cut -f1)" | wc -l > "$scratch/lines.one"

# Two loads started together: each completes or is refused, the index is one load's.
rc1=0 rc2=0
cli load "$card" > "$scratch/a.out" 2> "$scratch/a.err" & a=$!
cli load "$card" > "$scratch/b.out" 2> "$scratch/b.err" & b=$!
wait $a || rc1=$?
wait $b || rc2=$?
for x in "$rc1:a" "$rc2:b"; do
  case ${x%%:*} in
    0) ;;
    1) grep -q 'another load is running in this program folder (process ' "$scratch/${x#*:}.err" ||
         fail "load ${x#*:} failed for another reason: $(cat "$scratch/${x#*:}.err")" ;;
    *) fail "load ${x#*:} exit ${x%%:*}" ;;
  esac
done
[ "$rc1" = 0 ] || [ "$rc2" = 0 ] || fail "neither load ran"
test "$(rows)" = 772 || fail "two loads together: $(rows) documents"
# Sale lines and article totals too: duplicated lines would not show in the document count.
cli sales --rate A > "$scratch/totals.two"
cli sales-lines --include-canceled "$(head -1 "$scratch/totals.two" | cut -f1)" | wc -l > "$scratch/lines.two"
cmp "$scratch/totals.one" "$scratch/totals.two" || fail "two loads together changed the article totals"
cmp "$scratch/lines.one" "$scratch/lines.two" || fail "two loads together duplicated sale lines"
! test -s "$scratch/docs.err" || fail "a warning after two loads: $(cat "$scratch/docs.err")"

# A load held by another process: refused at once, naming it, nothing changed.
exec 9>> "$home/data/db.sqlite.lock"
flock -n 9
echo 4242 > "$home/data/db.sqlite.lock"
must_fail 1 cli load "$card"
grep -q 'another load is running in this program folder (process 4242)' "$scratch/err" || fail "no refusal"
cli docs > /dev/null 2> "$scratch/docs.err"
grep -q 'warning: a load is running' "$scratch/docs.err" || fail "a search beside a load is not told"
exec 9>&-
test "$(rows)" = 772

# A typo after a good load changes nothing.
must_fail 1 cli load "$scratch/crad"
grep -q 'crad: no such folder' "$scratch/err" || fail "the typo is not named"
test "$(rows)" = 772 || fail "a typo emptied the index"

# An emptied index of a copy: a finding of its own, and its data files checked.
cp -r "$card" "$scratch/damaged"
: > "$scratch/damaged/XQZ55500012340001/INDEX.HEX"
must_fail 1 cli audit "$scratch/damaged"
grep -q 'empty-index: INDEX.HEX lists no data file' "$scratch/out" || fail "no empty-index finding"
grep -q 'unlisted-file' "$scratch/out" || fail "the unlisted files are not named"

# Commands pointed at their own input refuse, and the input stays.
cp "$card/XQZ55500012340001/101.HEX" "$scratch/x.bin"
sum=$(sha1sum < "$scratch/x.bin")
for what in ej ecc fm; do
  must_fail 1 cli convert "$what" "$scratch/x.bin" "$scratch/./x.bin"
  grep -q 'is the source itself' "$scratch/err" || fail "convert $what: $(cat "$scratch/err")"
  test "$(sha1sum < "$scratch/x.bin")" = "$sum" || fail "convert $what destroyed its source"
done
printf 'a read kept for later\r\n' > "$home/Receipt.txt"
must_fail 1 cli raw "$home/Receipt.txt"
grep -q 'is where the decoded text goes' "$scratch/err" || fail "raw: $(cat "$scratch/err")"
must_fail 2 cli device read-date 2412010000 2412012359 "$home/Receipt.txt" --udp 127.0.0.2
must_fail 2 cli device read-date 2412010000 2412012359 "$scratch/damaged" --udp 127.0.0.2
grep -q 'is a folder' "$scratch/err" || fail "a folder as the read's file: $(cat "$scratch/err")"
test "$(cat "$home/Receipt.txt")" = $'a read kept for later\r' || fail "Receipt.txt was touched"
test -d "$scratch/damaged/XQZ55500012340001" || fail "the folder was touched"

# A failed read leaves nothing of an earlier one behind, and says where its trace is.
fifo=$scratch/devsim.out
mkfifo "$fifo"
# A register that answers the wake-up busy, over its serial line.
"$bin/devsim" --no-udp --busy > "$fifo" &
sim=$!
trap 'kill "$sim" 2>/dev/null || true; wait "$sim" 2>/dev/null || true' EXIT
pty=
while IFS= read -r line; do
  case $line in pty=*) pty=${line#pty=} ;; ready) break ;; esac
done < "$fifo"
printf 'documents of an earlier read' > "$scratch/day.hex"
must_fail 1 cli device read-date 2412010000 2412012359 "$scratch/day.hex" --port "$pty"
grep -q 'the device did not deliver the documents' "$scratch/err" || fail "the failure is not named"
! grep -q 'earlier read' "$scratch/day.hex" 2> /dev/null || fail "the earlier read's file survived"
kill "$sim"

# A card and a program folder named in a single-byte code page.
latin=$scratch/$(printf 'karta\xe9')
cp -r "$card" "$latin"
"$bin/torvaej-cli" --home "$scratch/$(printf 'dom\xe9')" load "$latin" > "$scratch/latin.out"
grep -q 'documents=772' "$scratch/latin.out" || fail "the Latin-1 card: $(cat "$scratch/latin.out")"
! find "$scratch" -name "*$(printf '\xef\xbf\xbd')*" | grep -q . || fail "a folder named with U+FFFD"

# cardgen empties only folders it wrote.
mkdir -p "$scratch/mine"
echo keep > "$scratch/mine/notes.txt"
must_fail 1 "$bin/cardgen" "$scratch/mine"
test "$(cat "$scratch/mine/notes.txt")" = keep || fail "cardgen deleted a folder it did not write"
echo "nothing was lost"
