#!/usr/bin/env bash
# Installs what is missing, builds softedge and mattes the bundled sample
# photograph; the matte and the colour estimate are written to build/sample-out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DSOFTEDGE_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)" --target softedge-matte
mkdir -p build/sample-out
./build/tools/softedge-matte --out build/sample-out
