#!/usr/bin/env bash
# The first command on a new machine: installs what is missing, builds, and runs `lumarine demo`,
# which saves a test image through the module, opens it again and checks every pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
# Only what the demo runs: the module and lumarine, not the tests, fuzzers, benchmarks and plug-in.
cmake --build build -j"$(nproc)" --target Lumarine lumarine
build/lumarine demo -o build/lumarine-demo.png
