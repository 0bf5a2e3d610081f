#!/usr/bin/env bash
# Thumbnail route: 8 clients fetch the 320-pixel thumbnails of generated 12-megapixel
# photos through the loopback server at once, from an empty cache (cold: each request
# renders on one of the route's three workers) and from the filled one (warm: each
# thumbnail fetched THUMB_SERVER_ROUNDS times). Beside it, in the same run on the same
# photos: cold, one `vipsthumbnail --size 320` process per photo, 8 at a time (process
# start-up included, as a one-shot tool pays it per request), and for throughput alone 8
# processes sharing the photos (start-up paid once each), vips held to one thread per
# process as our workers are; warm, Python's standard
# file server (`python3 -m http.server`) serving vipsthumbnail's outputs to the same 8
# clients. The photos are read into the page cache first. THUMB_SERVER_PHOTOS sizes the
# corpus (default 48).
set -euo pipefail
. "$(dirname "$0")/lib/speed.sh"
BENCH_BUILD=${BENCH_BUILD:-build-release}
bin="$BENCH_BUILD/bench/thumbs_server_bench"
maker="$BENCH_BUILD/bench/decode_bench"
[ -x "$bin" ] && [ -x "$maker" ] || { echo "thumbs_server: build the benchmarks first (make bench)" >&2; exit 1; }
command -v vipsthumbnail >/dev/null || { echo "thumbs_server: vipsthumbnail is missing (libvips-tools)" >&2; exit 1; }
[ -x /usr/bin/python3 ] || { echo "thumbs_server: /usr/bin/python3 is missing" >&2; exit 1; }
rounds=${THUMB_SERVER_ROUNDS:-20}

work=$(mktemp -d -p "${THUMBS_BENCH_DIR:-$BENCH_BUILD}" thumbserver.XXXXXX)
server=
trap '[ -n "$server" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
work=$(realpath "$work")
mkdir -p "$work/photos"
"$maker" make "$work/photos" "${THUMB_SERVER_PHOTOS:-48}" >/dev/null
cat "$work"/photos/*.jpg >/dev/null

ours=$("$bin" ours "$work/photos" "$work/ours" "$rounds")
read -r _ n ours_cold_s ours_cold_rate ours_cold_p99 < <(grep '^cold' <<<"$ours")
read -r _ _ ours_warm_s ours_warm_rate ours_warm_p99 < <(grep '^warm' <<<"$ours")

read -r _ _ vips_cold_s vips_cold_rate vips_cold_p99 < <(VIPS_CONCURRENCY=1 "$bin" spawn "$work/photos" "$work/vips")
# Throughput only: 8 processes, each given an eighth of the photos, so start-up is paid
# eight times in all.
mkdir -p "$work/vips8"
per=$(( (n + 7) / 8 ))
now() { date +%s.%N; }
a=$(now)
ls "$work"/photos/*.jpg | VIPS_CONCURRENCY=1 xargs -P 8 -n "$per" vipsthumbnail --size 320 -o "$work/vips8/%s.jpg[Q=82]"
b=$(now)
vips8_rate=$(awk -v a="$a" -v b="$b" -v n="$n" 'BEGIN { printf "%.1f", n / (b - a) }')

# A free port for the file server: bind to port 0 and read what the system gave.
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
( cd "$work/vips" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 "$port" >/dev/null 2>&1 ) &
server=$!
for _ in $(seq 50); do
  /usr/bin/python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 0.2)" 2>/dev/null && break
  sleep 0.1
done
ls "$work/vips" | sed 's|^|/|' >"$work/list"
read -r _ _ py_warm_s py_warm_rate py_warm_p99 < <("$bin" get "$port" "$work/list" "$rounds")

echo "corpus: $n JPEGs of 4000 x 3000, $(du -cb "$work"/photos/*.jpg | tail -n1 | cut -f1) bytes; 8 clients"
echo "cold, ours (GET /thumb, 3 workers):        $ours_cold_rate thumbnails/s, p99 $ours_cold_p99 ms ($ours_cold_s s)"
echo "cold, vipsthumbnail (a process per photo): $vips_cold_rate thumbnails/s, p99 $vips_cold_p99 ms ($vips_cold_s s)"
echo "cold, vipsthumbnail (8 processes, 1/8 each): $vips8_rate thumbnails/s (throughput only)"
echo "warm, ours (cached, x$rounds):              $ours_warm_rate thumbnails/s, p99 $ours_warm_p99 ms ($ours_warm_s s)"
echo "warm, python3 -m http.server (x$rounds):    $py_warm_rate thumbnails/s, p99 $py_warm_p99 ms ($py_warm_s s)"
speed_vs_rate "cold" vipsthumbnail "$vips_cold_rate" "$ours_cold_rate" thumbnails/s
speed_vs_rate "cold" "vipsthumbnail in 8 batches" "$vips8_rate" "$ours_cold_rate" thumbnails/s
speed_vs_rate "warm" "python3 -m http.server" "$py_warm_rate" "$ours_warm_rate" thumbnails/s
