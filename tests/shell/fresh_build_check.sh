#!/usr/bin/env bash
# The README's first command on a machine without GoogleTest: a fresh build
# tree configured as it is, with GoogleTest hidden from CMake, builds and
# runs the demo. Then that tree is installed the way a distribution package
# does (prefix /usr, staged under DESTDIR), and examples/quickstart.c is
# built and run against the staged tree with nothing but what pkg-config says.
#   fresh_build_check.sh <source dir>
set -euo pipefail
src=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S "$src" -B "$work/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_INSTALL_PREFIX=/usr -DORQ_BENCH=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
      >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
cmake --build "$work/build" -j2 >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }
mkdir "$work/demo"
(cd "$work/demo" && ORQ_WININI="$work/demo/win.ini" "$work/build/bin/orq" "$src/tools/demo/demo.prg") \
  >"$work/log" 2>&1 || { echo "the demo failed:"; cat "$work/log"; exit 1; }
DESTDIR="$work/root" cmake --install "$work/build" >"$work/log" 2>&1 || { cat "$work/log"; exit 1; }

libdir_rel=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$work/build/CMakeCache.txt")
pcdir="$work/root/usr/$libdir_rel/pkgconfig"
[ -f "$pcdir/orq3016.pc" ] || { echo "no orq3016.pc in $pcdir"; exit 1; }
export PKG_CONFIG_PATH="$pcdir"
libdir=$(pkg-config --variable=libdir orq3016)
includedir=$(pkg-config --variable=includedir orq3016)
for f in "$libdir/libORQ3016.so" "$libdir/libQQIX3016.so" "$libdir/libkvplatform.so" "$includedir/orq3016.h"; do
  [ -f "$f" ] || { echo "pkg-config points at $f, which is not installed"; exit 1; }
done

mkdir "$work/run"
cd "$work/run"
# shellcheck disable=SC2046
cc -o quickstart "$src/examples/quickstart.c" $(pkg-config --cflags --libs orq3016) -Wl,-rpath,"$libdir"
export ORQ_WININI="$work/run/win.ini"
out=$(./quickstart customers 2>&1)
case "$out" in
  *": 3 records"*) echo "installed under $libdir_rel; quickstart ran" ;;
  *) echo "quickstart failed:"; echo "$out"; exit 1 ;;
esac
