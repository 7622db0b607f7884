#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the guest toolchain need.
# Skips apt entirely when everything is already present. Works as root or through sudo.
set -euo pipefail

packages=(
  g++ cmake ninja-build ccache pkgconf git
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libsdl2-dev libtoml11-dev libfmt-dev
  zlib1g-dev libzstd-dev liblzma-dev libflac-dev
  libstb-dev libwebp-dev libxxhash-dev libspng-dev libturbojpeg0-dev
  clang libclang-rt-14-dev lld
  libx11-dev libegl-dev libgl-dev libgles-dev libegl1-mesa-dev libegl-mesa0 libglx-mesa0 libgl1-mesa-dri xvfb xauth
  libxtst-dev openbox
  xfonts-base
  gcc-mipsel-linux-gnu binutils-mipsel-linux-gnu
  mame-tools xdelta3 xorriso python3 tcc
  pngcheck python3-xxhash
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  if command -v sudo >/dev/null 2>&1; then
    sudo_cmd=(sudo)
  else
    echo "install-deps: need root or sudo to install: ${missing[*]}" >&2
    exit 1
  fi
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
