# Sourced by the benchmarks: every comparison printed one way, as the reference's time
# over ours, so that a figure above 1 means Lumbra is faster.

# speed_vs WHAT REFERENCE REF_SECONDS OUR_SECONDS
speed_vs() {
  awk -v w="$1" -v n="$2" -v r="$3" -v o="$4" 'BEGIN {
    if (r > 0 && o > 0) printf "%s: speed vs %s: %.2fx (%s %.3f s, ours %.3f s)\n", w, n, r / o, n, r, o
    else printf "%s: speed vs %s: not measurable (%s %s s, ours %s s)\n", w, n, n, r, o }'
}

# speed_vs_rate WHAT REFERENCE REF_RATE OUR_RATE UNIT: the same from throughputs.
speed_vs_rate() {
  awk -v w="$1" -v n="$2" -v r="$3" -v o="$4" -v u="$5" 'BEGIN {
    if (r > 0 && o > 0) printf "%s: speed vs %s: %.2fx (%s %s %s, ours %s %s)\n", w, n, o / r, n, r, u, o, u
    else printf "%s: speed vs %s: not measurable (%s %s %s, ours %s %s)\n", w, n, n, r, u, o, u }'
}
