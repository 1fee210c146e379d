#!/usr/bin/env bash
# torvaej-cli's conversions on small files made here, and a firmware download
# to devsim over its pseudo-terminal through libqv4device.so.
#   convert_e2e.sh BIN_FOLDER SCRATCH_FOLDER
set -euo pipefail
bin=$1 home=$2
rm -rf "$home"
mkdir -p "$home"
cli() { "$bin/torvaej-cli" --home "$home" "$@"; }
zeros() { head -c "$1" /dev/zero; }

# Fiscal memory: one record; Taxable1 holds 12345 grosz, every other amount zero.
{
  printf '1234567890MRC00000010007241130'
  printf '0000012345'
  for _ in $(seq 13); do printf '0000000000'; done
  printf '000400000001241130221500012345001'
} > "$home/fm.bin"
test "$(stat -c %s "$home/fm.bin")" = 203
LC_ALL=C cli convert fm "$home/fm.bin" "$home/fm.txt"
tr -d '\r' < "$home/fm.txt" | sed -n 2p | grep -q $'^1234567890\tMRC0000001\t0007\t241130\t    123.45\t      0.00\t'

# ECC image: two empty records and the end mark; bytes 20-39 are its header.
# Over 512 bytes, so that it may hold two records.
{ zeros 16; printf '\xff\xff\xff\xff\xff\xff\xff\xff'; printf 'IMAGE-HEADER-BYTES-01234567890'; zeros 600; } \
  > "$home/ecc.bin"
cli convert ecc "$home/ecc.bin" "$home/ecc.out" | tee "$home/ecc.txt"
grep -qx 'records=2 unrepaired=0' "$home/ecc.txt"
test "$(head -c 24 "$home/ecc.out" | tail -c 20)" = "$(printf '\xff\xff\xff\xffIMAGE-HEADER-BYT')"
test "$(tail -c 16 "$home/ecc.out")" = 0000000000000000

# Raw journal: one indexed document, one record with one printed line.
{
  printf '\x12\x34\x56\x78\x90\x00\x07\x00\x00\x00\x00'
  printf '\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff'
  zeros 20
  printf '\x00\x00\x00\x82'
  zeros 9; printf '\x00\x07\x00\x00'; zeros 53
  printf 'PARAGON FISKALNY'; zeros 16
  zeros 32
} > "$home/ej.bin"
cli convert ej "$home/ej.bin" "$home/ej.txt" | grep -qx 'lines=1'
test "$(tr -d '\r' < "$home/ej.txt")" = 'PARAGON FISKALNY'
if cli convert ej "$home/missing.bin" "$home/x.txt" 2> "$home/err.txt"; then exit 1; fi
grep -q 'missing.bin' "$home/err.txt"

# Firmware: a 4352-byte image whose loader the register already holds.
head -c 4352 /dev/urandom > "$home/image.bin"
head -c 4096 "$home/image.bin" > "$home/loader.bin"
fifo="$home/devsim.out"
mkfifo "$fifo"
"$bin/devsim" --no-udp --loader "$home/loader.bin" > "$fifo" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
pty=
while IFS= read -r line; do
  case $line in pty=*) pty=${line#pty=} ;; ready) break ;; esac
done < "$fifo"
test -n "$pty"
cli device firmware "$home/image.bin" --port "$pty" --baud 115200 | tee "$home/fw.txt"
grep -qx 'Download Program...  1/1' "$home/fw.txt"
tail -n 1 "$home/fw.txt" | grep -qx 'Download Program complete 1/1'
echo "conversions and download went through"
