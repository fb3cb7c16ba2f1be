#!/usr/bin/env bash
# Installs the Debian packages that building and testing softedge needs, when
# any of them is missing. Uses sudo when not run as root.
set -euo pipefail

packages=(build-essential cmake libsuperlu-dev libhwy-dev libgtest-dev libbenchmark-dev libpng-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
