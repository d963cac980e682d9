#!/usr/bin/env bash
# Whole conversions of the 4096 × 4096, 8-layer painting, in turn: `oxlun
# render` to PNG and to an OpenRaster archive, wall time and peak memory of
# each (GNU time), then the medians, the spread and the ratio ora / png.
#
#   bash bench/converter_commands.sh [ROUNDS] [OXLUN ARGS...]
#   (default 7 rounds; extra arguments go to both, e.g. -j 4 or --compression 1)
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-7}
shift || true
oxlun=build/native/tools/oxlun
work=build/native/bench/commands
mkdir -p "$work"
doc=build/native/bench/documents/painting-4096-8layers-level6.qln
if [ ! -f "$doc" ]; then
  mkdir -p "$(dirname "$doc")"
  "$oxlun" make-sample "$doc.partial" --size 4096x4096 --layers 8
  mv "$doc.partial" "$doc"
fi
run() {  # format, then the arguments; appends "seconds kilobytes" to $work/format
  local format=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/last" "$oxlun" render "$doc" -o "$work/out.$format" "$@"
  cat "$work/last" >> "$work/$format"
}
rm -f "$work/png" "$work/ora"
run png "$@"  # a warm-up of each, not counted
run ora "$@"
rm -f "$work/png" "$work/ora"
for ((i = 0; i < rounds; i++)); do
  run png "$@"
  run ora "$@"
done
python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
rows = {f: [tuple(map(float, line.split())) for line in open(f"{work}/{f}")] for f in ("png", "ora")}
def spread(values):
    return f"min {min(values):8.2f}  median {statistics.median(values):8.2f}  max {max(values):8.2f}"
for f, r in rows.items():
    print(f"render to {f}: wall {spread([s for s, _ in r])} s")
    print(f"               peak {spread([k / 1024 for _, k in r])} MiB")
ratios = [o[0] / p[0] for p, o in zip(rows["png"], rows["ora"])]
print(f"ora / png, round by round: {spread(ratios)}")
PY
