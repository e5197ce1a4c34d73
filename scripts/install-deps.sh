#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (or the ones
# given as arguments); does nothing when every one is already there, so
# re-running is fast.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libusb-1.0-0-dev libssl-dev qt6-base-dev
  clang libclang-rt-14-dev
  umockdev libumockdev-dev socat openssl
  libpoco-dev
)
# Other scripts pass their own packages instead.
if (($#)); then
  PACKAGES=("$@")
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  SUDO=""
  if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get -o DPkg::Lock::Timeout=600 update -qq
  $SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
fi
