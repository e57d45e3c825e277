#!/usr/bin/env bash
# Runs each fuzz target for a set time, starting from the seed corpus, the corpus grown by
# earlier runs and the inputs that once broke it.
#   fuzz/run.sh [SECONDS] [TARGET...]      (default: 600 seconds each; targets paq, inflate, roundtrip)
# Builds the clang tree with sanitizers and libFuzzer (build/sanitize, or $RAV_FUZZ_BUILD) when
# needed. The corpus grows in BUILD/fuzz/corpus/TARGET; an input that breaks a target is saved
# in BUILD/fuzz/crashes/TARGET/ and the script fails. Once the fault is fixed, copy the input
# to fuzz/regressions/TARGET/: CTest replays every file there.
#
# Limits: inputs of at most 16 KiB; an input that runs longer than 10 seconds is a hang; a
# single allocation of 64 MiB or more is a fault. No archive of 16 KiB can declare and deliver
# that much: a plain member is copied through a fixed buffer, a payload is at most 16 KiB, and
# its picture (zlib inflates at most about 1032 bytes per input byte, so under 17 MiB) gets
# room for at most four times its stream, or 64 KiB, before the stream has given more. Anything
# bigger is memory taken on the word of a stated size that the archive does not back.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-600}
[ $# -gt 0 ] && shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(paq inflate roundtrip)
build=${RAV_FUZZ_BUILD:-$root/build/sanitize}

if [ ! -x "$build/fuzz/fuzz_roundtrip" ] || [ -z "${RAV_FUZZ_BUILD:-}" ]; then
  cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DRAV_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j"$(nproc)" --target make_seeds fuzz_paq fuzz_inflate fuzz_roundtrip >/dev/null
fi

work=$build/fuzz
# The paq target writes a small archive and its output for every input: keep that in memory.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
"$work/make_seeds" "$work/seeds" >/dev/null
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
symbolizer=$(command -v llvm-symbolizer || ls /usr/lib/llvm-*/bin/llvm-symbolizer 2>/dev/null | head -n1 || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer

status=0
for target in "${targets[@]}"; do
  corpus=$work/corpus/$target
  crashes=$work/crashes/$target
  log=$work/fuzz-$target.log
  mkdir -p "$corpus" "$crashes"
  options=(-max_len=16384 -timeout=10 -malloc_limit_mb=64 -rss_limit_mb=2048 -max_total_time="$seconds"
           -print_final_stats=1 -artifact_prefix="$crashes/")
  dict=$root/fuzz/$target.dict
  [ "$target" = roundtrip ] && dict=$root/fuzz/paq.dict
  [ -f "$dict" ] && options+=(-dict="$dict")
  echo "== fuzz_$target for ${seconds}s (log: $log)"
  seeds=$work/seeds/$target regressions=$root/fuzz/regressions/$target
  # The round trip grows from the archive seeds and the archive regressions.
  if [ "$target" = roundtrip ]; then seeds=$work/seeds/paq regressions=$root/fuzz/regressions/paq; fi
  mkdir -p "$regressions"
  if "$work/fuzz_$target" "${options[@]}" "$corpus" "$seeds" "$regressions" \
       >"$log" 2>&1; then
    result=clean
  else
    result=FAILED
    status=1
    grep -E "^(fuzz_|==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$log" | head -n 20 || true
    tail -n 5 "$log"
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -n1)
  echo "   $result: ${runs:-?} runs, ${speed:-?}/s, peak RSS ${rss:-?} MB, corpus $(ls "$corpus" | wc -l) inputs"
done
exit $status
