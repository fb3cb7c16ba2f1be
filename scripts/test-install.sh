#!/usr/bin/env bash
# Installs softedge from a configured and built folder (BUILD_DIR, default:
# build) into a temporary prefix and uses it as an application would: checks
# the installed tree (versioned shared object with its SONAME and no RUNPATH,
# headers that pull in no dependency, no programs), then builds the consumer
# program tests/consumer once with find_package and once with
# `pkg-config --cflags --libs softedge`, and runs both. A cross build folder
# (configured with a toolchain file) gives a cross-built consumer, run under
# the toolchain's emulator. Installs pkg-config when missing (sudo when not
# root).
set -euo pipefail
cd "$(dirname "$0")/.."
src="$PWD"
build_dir="$(cd "${BUILD_DIR:-build}" && pwd)"

fail() {
  echo "test-install: $*" >&2
  exit 1
}
cache_value() {
  sed -n "s/^$1:[A-Z]*=//p" "$build_dir/CMakeCache.txt" | head -n 1
}

# pkg-config is the one tool here that building the library does not need.
if ! command -v pkg-config >/dev/null; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "Installing: pkgconf"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq pkgconf
fi

toolchain="$(cache_value CMAKE_TOOLCHAIN_FILE)"
# The compiler the library was built with (a toolchain file sets it without
# putting it in the cache).
cxx="$(sed -n 's/^set(CMAKE_CXX_COMPILER "\(.*\)")$/\1/p' "$build_dir"/CMakeFiles/*/CMakeCXXCompiler.cmake | head -n 1)"
[ -n "$cxx" ] || fail "no C++ compiler recorded in $build_dir"
emulator=()
if [ -n "$toolchain" ]; then
  qemu="$(cache_value SOFTEDGE_QEMU_AARCH64)"
  [ -n "$qemu" ] && [ -x "$qemu" ] || fail "no emulator for the cross build in $build_dir"
  emulator=("$qemu")
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/softedge-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build_dir" --prefix "$prefix" >"$work/install.log"

# The installed tree: the library, its headers and package files only.
pc="$(find "$prefix" -name softedge.pc -path '*/pkgconfig/*')"
[ -n "$pc" ] || fail "softedge.pc was not installed"
libdir="$(dirname "$(dirname "$pc")")"
[ -f "$libdir/cmake/softedge/softedge-config.cmake" ] || fail "no CMake package in $libdir/cmake/softedge"
[ -f "$libdir/cmake/softedge/softedge-config-version.cmake" ] || fail "no CMake package version file"
[ -f "$prefix/include/softedge.h" ] && [ -d "$prefix/include/softedge" ] || fail "headers missing in $prefix/include"
[ ! -e "$prefix/bin" ] || fail "programs were installed: $(ls "$prefix/bin")"
if find "$prefix" -type f -perm -u+x ! -name 'libsoftedge.so.*' | grep -q .; then
  fail "unexpected executable files: $(find "$prefix" -type f -perm -u+x ! -name 'libsoftedge.so.*')"
fi

# The shared object: real file with its version, SONAME link, development
# link; no run-time search path (least of all into the build tree).
real="$(find "$libdir" -maxdepth 1 -type f -name 'libsoftedge.so.*.*.*')"
[ -n "$real" ] || fail "no versioned libsoftedge.so.X.Y.Z in $libdir"
dynamic="$(readelf -d "$real")"
soname="$(sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p' <<<"$dynamic")"
[[ "$soname" =~ ^libsoftedge\.so\.[0-9]+$ ]] || fail "SONAME is '$soname'"
[ "$(readlink -f "$libdir/$soname")" = "$real" ] || fail "$soname does not lead to $(basename "$real")"
[ "$(readlink -f "$libdir/libsoftedge.so")" = "$real" ] || fail "libsoftedge.so does not lead to $(basename "$real")"
if grep -Eq '\((RPATH|RUNPATH)\)' <<<"$dynamic"; then
  fail "the installed library has a run-time search path: $(grep -E '\((RPATH|RUNPATH)\)' <<<"$dynamic")"
fi
echo "installed $(basename "$real") (SONAME $soname) into $prefix"

# The public headers include only each other and the standard library: no
# header of a dependency, nothing from the source tree.
echo '#include <softedge.h>' >"$work/headers.cpp"
"$cxx" -std=c++17 -M -I"$prefix/include" "$work/headers.cpp" >"$work/headers.d"
bad_headers="$(tr ' \\' '\n\n' <"$work/headers.d" | grep -E "^$src/|/hwy/|superlu|slu_|/omp\.h$" || true)"
[ -z "$bad_headers" ] || fail "the public headers include: $bad_headers"

# A consumer must link with the library alone: its own dependencies are the
# shared object's.
check_needed() {
  local needed
  needed="$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
  grep -qx "$soname" <<<"$needed" || fail "$1 does not need $soname"
  if grep -Eq 'superlu|gomp|hwy' <<<"$needed"; then
    fail "$1 links the library's dependencies itself: $(grep -E 'superlu|gomp|hwy' <<<"$needed" | tr '\n' ' ')"
  fi
}

echo "== consumer through find_package(softedge) =="
cmake_args=(-S "$src/tests/consumer" -B "$work/cmake-consumer" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
if [ -n "$toolchain" ]; then
  cmake_args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  cmake_args+=(-DCMAKE_CXX_COMPILER="$cxx")
fi
cmake "${cmake_args[@]}" >"$work/consumer-configure.log" || { cat "$work/consumer-configure.log"; fail "configure failed"; }
cmake --build "$work/cmake-consumer"
check_needed "$work/cmake-consumer/softedge-consumer"
ctest --test-dir "$work/cmake-consumer" --output-on-failure

echo "== consumer through pkg-config --cflags --libs softedge =="
export PKG_CONFIG_PATH="$libdir/pkgconfig"
flags="$(pkg-config --cflags --libs softedge)"
echo "pkg-config: $flags"
# shellcheck disable=SC2086 # the flags are words
"$cxx" -std=c++17 -O2 "$src/tests/consumer/consumer.cpp" -o "$work/softedge-consumer-pc" $flags
check_needed "$work/softedge-consumer-pc"
LD_LIBRARY_PATH="$libdir" "${emulator[@]}" "$work/softedge-consumer-pc"
# Reached only when every check above held: the two consumer builds ran.
echo "test-install: 2 passed, 0 failed"
