#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from the seed corpus that
# the project generates (for the open, also small PNG files of the machine's Debian packages) and
# the regression inputs kept in tests/fuzz/regressions: the module's open
# and save, the command-line host's Netpbm reader, and a module file's property list, terminology
# and resource block (see docs/fuzzing.md). Fails on any
# crash, broken check, sanitizer report, leak, timeout or running out of memory.
#   scripts/fuzz.sh [seconds per target]      (default 60, or LUMARINE_FUZZ_SECONDS)
# With LUMARINE_FUZZ_LIBPNG_SOURCE naming an unpacked source tree of the system's libpng version,
# libpng is built into the targets with the same instrumentation, so the fuzzer is guided by its
# branches too (see docs/fuzzing.md); otherwise the system's libpng is used as the module uses it.
# The corpus grows in <build>/fuzz/corpus between runs; findings land in <build>/fuzz/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${LUMARINE_FUZZ_SECONDS:-60}}
build=${LUMARINE_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_FUZZ=ON -DLUMARINE_WERROR=ON \
  -DLUMARINE_BUILD_BENCHMARKS=OFF -DLUMARINE_FUZZ_LIBPNG_SOURCE="${LUMARINE_FUZZ_LIBPNG_SOURCE:-}" >/dev/null
targets=(open save netpbm properties metadata)
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" fuzz_seeds

work="$build/fuzz"
mkdir -p "$work"/corpus/{open,save,netpbm,properties,metadata} "$work"/findings "$work"/logs
"$build/tests/fuzz/fuzz_seeds" "$work"/seeds/{open,save,netpbm,properties}
# Small real-world PNGs from the machine's Debian packages join the open target's generated seeds:
# collected afresh by each run (one copy of each content, chosen by its digest), not kept in the tree.
rm -rf "$work/seeds/open-debian" && mkdir -p "$work/seeds/open-debian"
find /usr/share -name '*.png' -type f -size -16k -print0 2>/dev/null | xargs -0 -r md5sum | sort | uniq -w32 |
  awk -v n="${LUMARINE_FUZZ_DEBIAN_SEEDS:-500}" 'NR <= n' | while read -r sum path; do
    cp "$path" "$work/seeds/open-debian/$sum.png"
  done
echo "$(ls "$work/seeds/open-debian" | wc -l) PNG files from Debian packages among the open target's seeds"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for target in "${targets[@]}"; do
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1
           -artifact_prefix="$work/findings/$target-")
  case $target in
    open | metadata) options+=(-max_len=16384 -dict=tests/fuzz/png.dict) ;;
    save) options+=(-max_len=8192) ;;
    *) options+=(-max_len=16384 -dict="tests/fuzz/$target.dict") ;;
  esac
  kept=()
  if [ -d "tests/fuzz/regressions/$target" ]; then kept=("tests/fuzz/regressions/$target"); fi
  if [ "$target" = open ]; then kept+=("$work/seeds/open-debian"); fi
  echo "fuzzing $target for ${seconds}s"
  # libpng's error lines go to the closed standard error; libFuzzer's and the sanitizers' reports
  # come through its own copy of it, kept in the log.
  seeds=$target
  [ "$target" = metadata ] && seeds=open  # the reader of a PNG's chunks starts from the open seeds
  if ! "$build/tests/fuzz/fuzz_$target" "${options[@]}" "$work/corpus/$target" "$work/seeds/$seeds" \
         "${kept[@]}" >"$work/logs/$target.log" 2>&1; then
    status=1
    echo "fuzz_$target failed; the end of its log:" >&2
    tail -n 60 "$work/logs/$target.log" >&2
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work/logs/$target.log" || true
done
exit $status
