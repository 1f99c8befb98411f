#!/usr/bin/env bash
# Runs d88extract and the lower-bound program side by side on the benchmark
# set and prints their system calls and the median ratio of their wall times;
# then times each command on the endless-chain set against one read of it.
# With WEB_CORE naming the page's build directory (make web-core), it also
# times the page's WebAssembly core on the same set in Node.js.
#   [WEB_CORE=build-web] bench/run.sh BUILD_DIR [PAIRS]
# Figures to read, not a pass/fail test.
set -euo pipefail

build=$(cd "$1" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
web=${WEB_CORE:-}
pairs=${2:-41}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

chain_bytes=34000000
"$build/bench/make_bench_set" "$work/set.d88" "$work/set.pieces" "$work/crafted.d88" \
  "$work/chain.d88" "$chain_bytes"
tool=("$build/commands/d88extract" "$work/set.d88")
lower=("$build/bench/lower_bound" "$work/set.d88" "$work/set.pieces")

# Runs a command in a fresh directory, quietly.
fresh() {
  local dir=$1; shift
  rm -rf "$dir" && mkdir "$dir" && (cd "$dir" && "$@" >/dev/null 2>&1)
}

# Both must write the same files, or the comparison means nothing.
fresh "$work/t" "${tool[@]}"
fresh "$work/l" "${lower[@]}"
diff -r "$work/t/FILES" "$work/l/FILES" >/dev/null ||
  { echo "bench: d88extract and lower_bound wrote different files" >&2; exit 1; }

# System calls of one whole run, as strace counts them.
syscalls() {
  local dir=$1; shift
  rm -rf "$dir" && mkdir "$dir"
  (cd "$dir" && strace -f -c -o "$work/strace.txt" "$@" >/dev/null 2>&1)
  awk '$NF == "total" { print $4 }' "$work/strace.txt"
}

# Wall time in nanoseconds of one run in a fresh directory.
timed() {
  local dir=$1 start end; shift
  rm -rf "$dir" && mkdir "$dir" && cd "$dir"
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s%N)
  cd "$work"
  echo $((end - start))
}

ratios=()
tool_times=()
lower_times=()
for ((i = 0; i < pairs; i++)); do
  # Alternate which one goes first, so that neither always runs second.
  if ((i % 2 == 0)); then
    t=$(timed "$work/t" "${tool[@]}"); l=$(timed "$work/l" "${lower[@]}")
  else
    l=$(timed "$work/l" "${lower[@]}"); t=$(timed "$work/t" "${tool[@]}")
  fi
  tool_times+=("$t"); lower_times+=("$l")
  ratios+=("$(awk -v t="$t" -v l="$l" 'BEGIN { printf "%.4f", t / l }')")
done

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { awk -v ns="$1" 'BEGIN { printf "%.2f ms", ns / 1e6 }'; }

# The crafted set: every data track long to walk. Its runs alternate with
# runs of the healthy set, and the medians are compared.
crafted_times=()
healthy_times=()
for ((i = 0; i < pairs; i++)); do
  crafted_times+=("$(timed "$work/c" "$build/commands/d88extract" "$work/crafted.d88")")
  healthy_times+=("$(timed "$work/t" "${tool[@]}")")
done
crafted=$(median "${crafted_times[@]}")
healthy=$(median "${healthy_times[@]}")

# d88insert with every entry file present and one byte of one edited: its
# whole run (read, checks, read-back, new set written) against extractions.
rm -rf "$work/i" && mkdir "$work/i" && cp -r "$work/t/FILES" "$work/i/FILES"
first=$(ls "$work/i/FILES" | head -1)
printf 'X' | dd of="$work/i/FILES/$first" bs=1 seek=100 conv=notrunc status=none
insert_times=()
extract_times=()
for ((i = 0; i < pairs; i++)); do
  start=$(date +%s%N)
  (cd "$work/i" && "$build/commands/d88insert" "$work/set.d88" new.d88 >/dev/null 2>&1) ||
    { echo "bench: d88insert refused the edited files" >&2; exit 1; }
  end=$(date +%s%N)
  insert_times+=($((end - start)))
  extract_times+=("$(timed "$work/t" "${tool[@]}")")
done
inserted=$(median "${insert_times[@]}")
extracted=$(median "${extract_times[@]}")

tool_calls=$(syscalls "$work/t" "${tool[@]}")
lower_calls=$(syscalls "$work/l" "${lower[@]}")
entries=$(ls "$work/t/FILES" | wc -l)
size=$(stat -c %s "$work/set.d88")

echo "benchmark set: $size bytes, $entries entry files, $pairs paired runs"
printf '%-12s %9s %14s\n' "" "syscalls" "median time"
printf '%-12s %9s %14s\n' "d88extract" "$tool_calls" "$(ms "$(median "${tool_times[@]}")")"
printf '%-12s %9s %14s\n' "lower bound" "$lower_calls" "$(ms "$(median "${lower_times[@]}")")"
awk -v t="$tool_calls" -v l="$lower_calls" \
  'BEGIN { printf "syscall ratio:   %.2f (goal: at most 1.50)\n", t / l }'
echo "wall-time ratio: $(median "${ratios[@]}") (median of pairs; goal: at most 1.10)"
echo "crafted set: $(stat -c %s "$work/crafted.d88") bytes, 164 entries over 3 data tracks, each behind 65,000 empty records"
awk -v c="$crafted" -v h="$healthy" -v cms="$(ms "$crafted")" \
  'BEGIN { printf "crafted vs healthy: %s, %.1f times the healthy set (goal: within 2)\n", cms, c / h }'
awk -v i="$inserted" -v e="$extracted" -v ims="$(ms "$inserted")" \
  'BEGIN { printf "d88insert, every file present, one edited: %s, %.1f times one extraction (goal: within 4)\n", ims, i / e }'

# The endless-chain set: every track of both disks starts in one chain of
# empty records that no count ends, so that each walk runs on to the end of
# the file. Each command, against one read of the file; d88insert puts back
# an edited A00.
chain_runs=5
rm -rf "$work/ci" && mkdir "$work/ci"
(cd "$work/ci" && "$build/commands/d88extract" "$work/chain.d88" >/dev/null 2>&1) || true
printf 'X' | dd of="$work/ci/FILES/A00" bs=1 seek=100 conv=notrunc status=none
read_times=()
chain_extract=()
chain_map=()
chain_insert=()
for ((i = 0; i < chain_runs; i++)); do
  read_times+=("$(timed "$work/r" cat "$work/chain.d88")")
  chain_extract+=("$(timed "$work/ce" "$build/commands/d88extract" "$work/chain.d88")")
  chain_map+=("$(timed "$work/cm" "$build/commands/d88map" "$work/chain.d88")")
  start=$(date +%s%N)
  (cd "$work/ci" && "$build/commands/d88insert" "$work/chain.d88" new.d88 >/dev/null 2>&1) ||
    { echo "bench: d88insert refused the edited file of the endless-chain set" >&2; exit 1; }
  end=$(date +%s%N)
  chain_insert+=($((end - start)))
done
chain_read=$(median "${read_times[@]}")
echo "endless-chain set: $(stat -c %s "$work/chain.d88") bytes, every track walked to the end of the file; one read of it: $(ms "$chain_read") (median of $chain_runs)"
for command in extract map insert; do
  case $command in
    extract) t=$(median "${chain_extract[@]}") ;;
    map) t=$(median "${chain_map[@]}") ;;
    insert) t=$(median "${chain_insert[@]}") ;;
  esac
  awk -v name="d88$command" -v t="$t" -v r="$chain_read" 'BEGIN {
    goal = 10 * r + 5e8
    printf "  %-10s %10.2f ms (goal: within 10 times the read plus 0.5 s, %.2f ms)%s\n",
      name, t / 1e6, goal / 1e6, t <= goal ? "" : "  OVER" }'
done

# The page's core: the WebAssembly build of the extraction, run in Node.js on
# the set in memory (no zip, no map), beside the same code built natively and
# run the same way, and beside the whole command.
if [ -n "$web" ] && [ -f "$web/d88core.js" ] && command -v node >/dev/null 2>&1; then
  runs=$((pairs * 10))
  wasm=$(node "$root/web/bench.mjs" "$web/d88core.js" "$web/d88core.wasm" "$work/set.d88" "$runs" "$work/w")
  diff -r "$work/t/FILES" "$work/w" >/dev/null ||
    { echo "bench: the WebAssembly core and d88extract wrote different files" >&2; exit 1; }
  native=$("$build/bench/core_in_memory" "$work/set.d88" "$runs")
  echo "WebAssembly core (Node.js $(node --version)), set in memory: $(ms "$wasm"), median of $runs runs"
  echo "native core, set in memory: $(ms "$native")"
  awk -v w="$wasm" -v n="$native" -v t="$(median "${tool_times[@]}")" 'BEGIN {
    printf "WebAssembly vs native core: %.2f times (goal: within 2)\n", w / n
    printf "WebAssembly core vs the d88extract command: %.2f times\n", w / t }'
else
  echo "WebAssembly core: not built (make web-core), not timed"
fi
