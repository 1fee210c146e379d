#!/usr/bin/env bash
# devsim serves the sample card; torvaej-cli reads one day through
# libqv4device.so over UDP; Receipt.txt must hold that day's documents as the
# card renders them (compared by their control numbers, one per fiscal document).
#   device_e2e.sh BIN_FOLDER CARD_FOLDER SCRATCH_FOLDER
set -euo pipefail
bin=$1 card=$2 home=$3
rm -rf "$home"
mkdir -p "$home"
fifo="$home/devsim.out"
mkfifo "$fifo"
"$bin/devsim" --card "$card" --no-pty > "$fifo" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true' EXIT
# Ready when it says so: it has loaded the journal and bound its address.
while IFS= read -r line; do
  [ "$line" = ready ] && break
done < "$fifo"

"$bin/torvaej-cli" --home "$home" device read-date 2412010000 2412012359 "$home/day.hex" \
  --udp 127.0.0.2 > "$home/cli.out"
cat "$home/cli.out"
grep -q '^fiscal=ABC9876543210 lines=' "$home/cli.out"

# The day's control numbers as the card renders them, and as the device sent them.
"$bin/ejdump" --text "$card/ABC98765432100001" |
  awk '/^---- /{ day = ($0 ~ / 2024-12-01 /); next } day' |
  grep -E '^[0-9A-F]{40}$' | sort > "$home/card.ctl"
tr -d '\r' < "$home/Receipt.txt" | grep -E '^[0-9A-F]{40}$' | sort > "$home/read.ctl"
test -s "$home/card.ctl"
diff "$home/card.ctl" "$home/read.ctl"
echo "the day's $(wc -l < "$home/card.ctl") fiscal documents came through whole"
