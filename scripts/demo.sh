#!/usr/bin/env bash
# The first command on a new machine: installs what is missing, builds, and runs `lumarine demo`,
# which saves a test image through the module, opens it again and checks every pixel.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
build/lumarine demo -o build/lumarine-demo.png
