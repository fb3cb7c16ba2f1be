#!/usr/bin/env bash
# Cross-builds softedge and its tests for 64-bit Arm (aarch64-linux-gnu) and
# runs the test suite under qemu-aarch64 user-mode emulation. Installs the
# cross toolchain, the emulator and the arm64 multiarch libraries when missing
# (sudo when not root). Extra arguments go to CMake; BUILD_DIR chooses the
# build folder (default: build-arm64).
set -euo pipefail
cd "$(dirname "$0")/.."

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# libc6:arm64 provides /lib/ld-linux-aarch64.so.1, which plain qemu-aarch64
# uses; the arm64 reference BLAS satisfies SuperLU's BLAS dependency without
# bringing in OpenBLAS (whose CPU-specific kernels have nothing to gain under
# an emulator).
packages=(g++-aarch64-linux-gnu qemu-user cmake
  libc6:arm64 libstdc++6:arm64 libgomp1:arm64
  libblas-dev:arm64 libsuperlu-dev:arm64 libhwy-dev:arm64 libgtest-dev:arm64)
missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $sudo dpkg --add-architecture arm64
  fi
  $sudo apt-get update -qq
  # The arm64 C library must have the same version as the native one, so
  # apt may upgrade the native libc6 along with it.
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

# The emulator must find the arm64 loader in its usual place (see the
# toolchain file): no other prefix.
unset QEMU_LD_PREFIX
if [ ! -e /lib/ld-linux-aarch64.so.1 ]; then
  echo "error: /lib/ld-linux-aarch64.so.1 is missing (package libc6:arm64)" >&2
  exit 1
fi

build_dir="${BUILD_DIR:-build-arm64}"
jobs="$(nproc)"
cmake -S . -B "$build_dir" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DSOFTEDGE_BUILD_BENCH=OFF -DSOFTEDGE_BUILD_TOOLS=OFF \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@"
cmake --build "$build_dir" -j"$jobs"

# Results must not depend on the compiler fusing a multiply and an add, which
# GCC does by default on aarch64: every library source must be compiled with
# -ffp-contract=off, and no later option may switch it back on.
bad=0
while IFS= read -r line; do
  case "$line" in
    *'"command":'*) command="$line" ;;
    *'"file":'*)
      case "$line" in
        */image/*.cpp\"* | */matting/*.cpp\"* | */imageops/*.cpp\"*)
          last="$(grep -o -- '-ffp-contract=[a-z]*' <<<"$command" | tail -n 1 || true)"
          if [ "$last" != "-ffp-contract=off" ]; then
            echo "error: not compiled with -ffp-contract=off: ${line#*\"file\": }" >&2
            bad=1
          fi
          ;;
      esac
      ;;
  esac
done <"$build_dir/compile_commands.json"
[ "$bad" -eq 0 ] || exit 1

# Emulation is several times slower than native code: ctest runs many
# programs at once, each under its own emulator.
ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 1200
