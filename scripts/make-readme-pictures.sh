#!/usr/bin/env bash
# Remakes the README's pictures of the bundled sample: the tool mattes
# samples/lemur.png with its defaults, and the photograph, the matte and the
# composite are scaled down to 300 pixels wide into samples/readme-*.png.
# Needs ImageMagick's convert (Debian package imagemagick) besides the build.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v convert >/dev/null && convert -version 2>/dev/null | grep -q ImageMagick ||
  { echo "make-readme-pictures: ImageMagick's convert is needed (apt-get install imagemagick)" >&2; exit 1; }
build_dir="${BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j"$(nproc)" --target softedge-matte
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
"$build_dir/tools/softedge-matte" --out "$out" --png-level 9 >/dev/null

# -strip drops the time stamps, so that unchanged pictures stay byte-identical.
scale() { convert "$1" -resize 300x -strip -define png:compression-level=9 "$2"; }
scale samples/lemur.png samples/readme-photo.png
scale "$out/matte.png" samples/readme-matte.png
scale "$out/composite.png" samples/readme-composite.png
ls -l samples/readme-*.png
