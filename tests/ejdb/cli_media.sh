#!/usr/bin/env bash
# The program folder on a full disk and on read-only media, in a mount
# namespace of this script's own (skipped, exit 77, where none can be made).
#   cli_media.sh BIN_FOLDER CARD_FOLDER SCRATCH_FOLDER
set -euo pipefail
bin=$1 card=$2 scratch=$3
if [ -z "${TORVAEJ_IN_NAMESPACE:-}" ]; then
  unshare -m true 2> /dev/null || unshare -Urm true 2> /dev/null || { echo "no mount namespace here"; exit 77; }
  rm -rf "$scratch"
  mkdir -p "$scratch"
  export TORVAEJ_IN_NAMESPACE=1
  if unshare -m true 2> /dev/null; then exec unshare -m bash "$0" "$@"; fi
  exec unshare -Urm bash "$0" "$@"
fi
fail() { echo "FAILED: $*" >&2; exit 1; }

# A full disk: the load fails, names the cause, and searches say the index is partial.
full=$scratch/full
mkdir -p "$full"
mount -t tmpfs -o size=1200k tmpfs "$full"
rc=0
"$bin/torvaej-cli" --home "$full" load "$card" > "$scratch/full.out" 2> "$scratch/full.err" || rc=$?
[ "$rc" = 1 ] || fail "a load onto a full disk: exit $rc"
grep -q 'No space left on device\|database or disk is full' "$scratch/full.err" ||
  fail "the cause is not named: $(head -3 "$scratch/full.err")"
"$bin/torvaej-cli" --home "$full" docs > /dev/null 2> "$scratch/full-docs.err" || true
grep -q '^warning: ' "$scratch/full-docs.err" || fail "no warning over a partial index"

# Read-only media: searches, show to standard output and audit work; a load says why it cannot.
home=$scratch/home ro=$scratch/ro
mkdir -p "$home" "$ro"
"$bin/torvaej-cli" --home "$home" load "$card" > /dev/null
mount --bind "$home" "$ro"
mount -o remount,bind,ro "$ro"
test "$("$bin/torvaej-cli" --home "$ro" docs | wc -l)" = 772 || fail "docs on read-only media"
"$bin/torvaej-cli" --home "$ro" sales --rate A > /dev/null || fail "sales on read-only media"
"$bin/torvaej-cli" --home "$ro" show --type 2 --raw > "$scratch/shown.txt" || fail "show --raw"
grep -aq '^\*\{40\}'$'\r''$' "$scratch/shown.txt" || fail "show --raw printed no joined documents"
"$bin/torvaej-cli" --home "$ro" audit "$card" > /dev/null || fail "audit on read-only media"
rc=0
"$bin/torvaej-cli" --home "$ro" load "$card" > /dev/null 2> "$scratch/ro.err" || rc=$?
[ "$rc" = 1 ] && grep -q 'cannot be written' "$scratch/ro.err" || fail "load on read-only media: exit $rc"
echo "full disk and read-only media handled"
