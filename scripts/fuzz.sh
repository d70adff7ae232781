#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer with AddressSanitizer, LeakSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time, starting from the seed corpus that
# the project generates (for the open, also small PNG files of the machine's Debian packages) and
# the regression inputs kept in tests/fuzz/regressions: the module's open
# and save, the command-line host's Netpbm reader, a module file's property list, terminology
# and resource block, and the hosts' reader of a PNG's chunks, chunk walker and chunk writer (see
# docs/fuzzing.md). Fails on any
# crash, broken check, sanitizer report, leak, timeout or running out of memory.
#   scripts/fuzz.sh [seconds per target]      (default 60, or LUMARINE_FUZZ_SECONDS)
# With LUMARINE_FUZZ_LIBPNG_SOURCE naming an unpacked source tree of the system's libpng version,
# libpng is built into the targets with the same instrumentation, so the fuzzer is guided by its
# branches too (see docs/fuzzing.md); otherwise the system's libpng is used as the module uses it.
# The three targets whose input is a PNG file (open, metadata, chunks) mutate it chunk by chunk with every CRC
# kept correct (tests/fuzz/PngMutator.cpp), from the generated seeds, small PNG files of Debian
# packages and files that ImageMagick, Netpbm and pypng write at each run.
# LUMARINE_FUZZ_TARGETS chooses targets (default: all six); LUMARINE_FUZZ_PARALLEL=1 runs them at
# once, one process each; LUMARINE_FUZZ_MUTATOR=bytes gives the PNG targets libFuzzer's byte
# mutator alone, for comparison; LUMARINE_FUZZ_REACH=1 writes <work>/logs/<target>.reach, the share
# of the PNG inputs made that pass the CRC checks (see docs/fuzzing.md).
# The corpus grows in <work>/corpus between runs (<work>: LUMARINE_FUZZ_WORK, default
# <build>/fuzz); findings land in <work>/findings.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-${LUMARINE_FUZZ_SECONDS:-60}}
build=${LUMARINE_FUZZ_BUILD:-build-fuzz}
jobs=$(nproc)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMARINE_FUZZ=ON -DLUMARINE_WERROR=ON \
  -DLUMARINE_BUILD_BENCHMARKS=OFF -DLUMARINE_FUZZ_LIBPNG_SOURCE="${LUMARINE_FUZZ_LIBPNG_SOURCE:-}" >/dev/null
all=(open save netpbm properties metadata chunks)
read -r -a targets <<<"${LUMARINE_FUZZ_TARGETS:-${all[*]}}"
cmake --build "$build" -j"$jobs" --target "${targets[@]/#/fuzz_}" fuzz_seeds

work=${LUMARINE_FUZZ_WORK:-$build/fuzz}
mkdir -p "$work"/corpus/{open,save,netpbm,properties,metadata,chunks} "$work"/findings "$work"/logs
"$build/tests/fuzz/fuzz_seeds" "$work"/seeds/{open,save,netpbm,properties}
# Small real-world PNGs from the machine's Debian packages join the open target's generated seeds:
# collected afresh by each run (one copy of each content, chosen by its digest), not kept in the tree.
rm -rf "$work/seeds/open-debian" && mkdir -p "$work/seeds/open-debian"
find /usr/share -name '*.png' -type f -size -16k -print0 2>/dev/null | xargs -0 -r md5sum | sort | uniq -w32 |
  awk -v n="${LUMARINE_FUZZ_DEBIAN_SEEDS:-500}" 'NR <= n' | while read -r sum path; do
    cp "$path" "$work/seeds/open-debian/$sum.png"
  done
echo "$(ls "$work/seeds/open-debian" | wc -l) PNG files from Debian packages among the open target's seeds"

# PNG files written by other encoders than libpng's writer as the fixtures drive it, made afresh by
# each run from a few small pictures: ImageMagick (every colour type and depth it writes, palettes
# with transparency, interlaced, texts and its own chunks), Netpbm's pnmtopng and pamtopng
# (transparency, gamma, interlacing, compression levels) and pypng (every depth, palettes with
# tRNS, gamma). A tool that is missing is passed over.
tool_seeds() {
  local dir=$1 tmp
  rm -rf "$dir" && mkdir -p "$dir"
  tmp=$(mktemp -d) || return 0
  if command -v convert >/dev/null; then
    local n=0 picture option
    for picture in 'gradient:red-blue' 'plasma:fractal' 'pattern:checkerboard' 'xc:gray50'; do
      for option in 'png8:' 'png24:' 'png32:' 'png48:' 'png64:' 'png00:'; do
        n=$((n + 1))
        convert -size 23x9 -seed "$n" "$picture" "$option$dir/magick-$n.png" 2>/dev/null || true
      done
      n=$((n + 1)); convert -size 17x11 -seed "$n" "$picture" -type Grayscale -depth 16 "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 17x11 -seed "$n" "$picture" -type Bilevel "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 17x11 -seed "$n" "$picture" -colors 5 -depth 2 "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 17x11 -seed "$n" "$picture" -alpha set -channel A -evaluate set 50% -type PaletteAlpha "png8:$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 17x11 -seed "$n" "$picture" -transparent white -type GrayscaleAlpha "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 31x13 -seed "$n" "$picture" -interlace PNG -set comment 'a seed' "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 31x13 -seed "$n" "$picture" -define png:compression-level=0 -define png:exclude-chunks=none -density 300 "$dir/magick-$n.png" 2>/dev/null || true
      n=$((n + 1)); convert -size 31x13 -seed "$n" "$picture" -gamma 0.8 -define png:include-chunk=all "$dir/magick-$n.png" 2>/dev/null || true
    done
  fi
  if command -v pnmtopng >/dev/null && command -v pamtopng >/dev/null && command -v pgmramp >/dev/null; then
    pgmramp -lr 19 7 >"$tmp/ramp.pgm" 2>/dev/null && pgmtoppm red-blue "$tmp/ramp.pgm" >"$tmp/ramp.ppm" 2>/dev/null &&
      pbmmake -g 9 5 >"$tmp/grid.pbm" 2>/dev/null || true
    local input flags m=0
    for input in "$tmp"/ramp.pgm "$tmp"/ramp.ppm "$tmp"/grid.pbm; do
      [ -s "$input" ] || continue
      for flags in '' '-interlace' '-transparent =white' '-gamma 0.45' '-compression 0' '-compression 9 -force' \
                   '-background black -transparent black' '-size 100x100x1' '-time 2027-01-04T11:30:00'; do
        m=$((m + 1))
        # shellcheck disable=SC2086  # the flags are words
        pnmtopng $flags "$input" >"$dir/netpbm-$m.png" 2>/dev/null || rm -f "$dir/netpbm-$m.png"
      done
      m=$((m + 1)); pamtopng "$input" >"$dir/netpbm-$m.png" 2>/dev/null || rm -f "$dir/netpbm-$m.png"
      m=$((m + 1)); pamtopng -interlace -gamma 0.5 "$input" >"$dir/netpbm-$m.png" 2>/dev/null || rm -f "$dir/netpbm-$m.png"
    done
  fi
  if /usr/bin/python3 -c 'import png' 2>/dev/null; then
    /usr/bin/python3 - "$dir" <<'PY' || true
import png, sys
out = sys.argv[1]
n = 0
def write(width, height, rows, **kw):
    global n
    n += 1
    with open(f"{out}/pypng-{n}.png", "wb") as f:
        png.Writer(width, height, **kw).write(f, rows)
for depth in (1, 2, 4, 8, 16):
    top = (1 << depth) - 1
    for interlace in (False, True):
        gray = [[(x * 7 + y * 3) % (top + 1) for x in range(11)] for y in range(5)]
        write(11, 5, gray, greyscale=True, bitdepth=depth, interlace=interlace, gamma=0.45)
        write(11, 5, gray, greyscale=True, bitdepth=depth, transparent=(top,))
        if depth <= 8:
            entries = min(top + 1, 16)
            palette = [(i * 15, 255 - i * 15, i * 7, 255 - i * 16) for i in range(entries)]
            write(11, 5, [[(x + y) % entries for x in range(11)] for y in range(5)], palette=palette,
                  bitdepth=depth, interlace=interlace)
        if depth >= 8:
            write(6, 4, [[(x * 40 + c * 20 + y) % (top + 1) for x in range(6) for c in range(3)] for y in range(4)],
                  greyscale=False, bitdepth=depth, interlace=interlace, transparent=(0, 0, 0))
            write(6, 4, [[(x * 40 + c * 20 + y) % (top + 1) for x in range(6) for c in range(4)] for y in range(4)],
                  greyscale=False, alpha=True, bitdepth=depth, interlace=interlace, compression=0)
            write(6, 4, [[(x * 40 + c + y) % (top + 1) for x in range(6) for c in range(2)] for y in range(4)],
                  greyscale=True, alpha=True, bitdepth=depth, chunk_limit=8)
PY
  fi
  rm -rf "$tmp"
  echo "$(ls "$dir" | wc -l) PNG files written by ImageMagick, Netpbm and pypng among the open target's seeds"
}
case " ${targets[*]} " in
  *" open "* | *" metadata "* | *" chunks "*) tool_seeds "$work/seeds/open-tools" ;;
esac

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
reach=${LUMARINE_FUZZ_REACH:-}
unset LUMARINE_FUZZ_REACH
# One target's run, which fails when it found something.
run_target() {
  local target=$1 options kept
  options=(-max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -close_fd_mask=2 -print_final_stats=1
           -artifact_prefix="$work/findings/$target-")
  case $target in
    open | metadata | chunks) options+=(-max_len=16384 -dict=tests/fuzz/png.dict) ;;
    save) options+=(-max_len=8192) ;;
    *) options+=(-max_len=16384 -dict="tests/fuzz/$target.dict") ;;
  esac
  kept=()
  if [ -d "tests/fuzz/regressions/$target" ]; then kept=("tests/fuzz/regressions/$target"); fi
  if [ "$target" = open ] || [ "$target" = metadata ] || [ "$target" = chunks ]; then kept+=("$work/seeds/open-debian" "$work/seeds/open-tools"); fi
  echo "fuzzing $target for ${seconds}s"
  # libpng's error lines go to the closed standard error; libFuzzer's and the sanitizers' reports
  # come through its own copy of it, kept in the log.
  local seeds=$target
  # the reader of a PNG's chunks and the chunk walker start from the open seeds
  if [ "$target" = metadata ] || [ "$target" = chunks ]; then seeds=open; fi
  rm -f "$work/logs/$target.reach"
  local failed=0
  LUMARINE_FUZZ_REACH=${reach:+$work/logs/$target.reach} "$build/tests/fuzz/fuzz_$target" "${options[@]}" \
    "$work/corpus/$target" "$work/seeds/$seeds" "${kept[@]}" >"$work/logs/$target.log" 2>&1 || failed=1
  if [ $failed = 1 ]; then
    echo "fuzz_$target failed; the end of its log:" >&2
    tail -n 60 "$work/logs/$target.log" >&2
  fi
  grep -E '^(Done|stat::number_of_executed_units)' "$work/logs/$target.log" | sed "s/^/$target: /" || true
  if [ -s "$work/logs/$target.reach" ]; then sed "s/^/$target: /" "$work/logs/$target.reach"; fi
  return $failed
}
status=0
if [ "${LUMARINE_FUZZ_PARALLEL:-0}" = 1 ]; then
  pids=()
  for target in "${targets[@]}"; do run_target "$target" & pids+=($!); done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
else
  for target in "${targets[@]}"; do run_target "$target" || status=1; done
fi
exit $status
