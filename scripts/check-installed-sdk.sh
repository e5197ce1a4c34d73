#!/usr/bin/env bash
# Installs the SDK from the build tree into a scratch prefix and builds a
# program outside the tree against it both ways (CMake package, pkg-config),
# then runs them against the installed virtual tablet.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
PREFIX=$BUILD/install-check/prefix
OUT=$BUILD/install-check
rm -rf "$OUT"
mkdir -p "$OUT"
cmake --install "$BUILD" --prefix "$PREFIX" >/dev/null
LIBDIR=$(find "$PREFIX" -name 'libinkoraSkrib.so.0' -printf '%h\n' | head -n 1)

echo "== CMake package"
cmake -S "$ROOT/test/outside" -B "$OUT/cmake" -DCMAKE_PREFIX_PATH="$PREFIX" >/dev/null
cmake --build "$OUT/cmake" >/dev/null

echo "== pkg-config"
export PKG_CONFIG_PATH=$LIBDIR/pkgconfig
cc -o "$OUT/outsideC-pkgconfig" "$ROOT/test/outside/outside.c" $(pkg-config --cflags --libs inkoraSkrib)
c++ -std=c++17 -o "$OUT/outsideCpp-pkgconfig" "$ROOT/test/outside/outside.cpp" \
  $(pkg-config --cflags --libs inkoraSkrib)

echo "== running them against the installed virtual tablet"
export LD_LIBRARY_PATH=$LIBDIR
for program in "$OUT/cmake/outsideC" "$OUT/cmake/outsideCpp" "$OUT/outsideC-pkgconfig" "$OUT/outsideCpp-pkgconfig"; do
  "$PREFIX/bin/inkoraSkrib_VirtualTablet" usb -- "$program"
done
"$OUT/cmake/outsideVirtual"
echo "installed SDK: ok"
