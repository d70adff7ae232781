#!/usr/bin/env bash
# The first command on a new machine: installs what is missing, builds, and runs `lumarine demo`,
# which saves a test image through the module, opens it again and checks every pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
# What the demo runs and what the README reads next: the module, lumarine, its manual page
# (build/lumarine.1, for `man -l`) and bash completion (build/lumarine-completion.bash); not the
# tests, fuzzers, benchmarks and plug-ins.
cmake --build build -j"$(nproc)" --target Lumarine lumarine lumarine_man_page
# The demo keeps an output that is there already; this one is the script's own, from a run before.
rm -f build/lumarine-demo.png
build/lumarine demo -o build/lumarine-demo.png
