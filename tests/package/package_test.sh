#!/bin/sh
# Installs the build into a folder, moves it, and uses it the way a host project would: the
# install tree's layout, RUNPATH $ORIGIN alone on every shipped binary (Linux), a consumer
# project built with find_package (and pkg-config on Linux), the MSVC-ABI host linked against the
# installed .lib (Windows), the installed sable run from another folder with its own store, and
# the CPack package with its file list.
#
#   package_test.sh SOURCE BUILD WORK VERSION linux|windows
set -eu
source_dir=$1
build_dir=$2
work=$3
version=$4
platform=$5

fail() {
  echo "FAILED: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work"
prefix=$work/install

# Installed in one place and used in another: nothing in the tree may name its prefix.
cmake --install "$build_dir" --prefix "$work/staged" >"$work/install.log" || fail "cmake --install"
mv "$work/staged" "$prefix"

if [ "$platform" = windows ]; then
  expected="bin/SableFrame.dll bin/RookPlatform.dll bin/sable.exe lib/libSableFrame.dll.a lib/SableFrame.lib"
  exe=.exe
  run() { "$source_dir/cmake/wine-exec.sh" "$@"; }
  native() { printf 'Z:%s' "$1" | tr '/' '\\'; }
  # The toolchain's find root is the mingw folder, so the package folder is named directly.
  toolchain="-DCMAKE_TOOLCHAIN_FILE=$source_dir/cmake/mingw-i686.cmake -DSableFrame_DIR=$prefix/lib/cmake/SableFrame"
else
  expected="bin/libSableFrame.so.$version bin/libRookPlatform.so bin/sable lib/pkgconfig/sableframe.pc"
  exe=
  run() { "$@"; }
  native() { printf '%s' "$1"; }
  toolchain=
fi
for file in $expected bin/config/SableConfig.xml bin/config/SableConfig_Lab.xml bin/pac/Aurora7_PAC.xml bin/pac/Stm32Demo_PAC.xml \
            include/sableframe/sable_framework.h include/sableframe/xml_config_parse.h \
            lib/cmake/SableFrame/SableFrameConfig.cmake lib/cmake/SableFrame/SableFrameConfigVersion.cmake \
            lib/cmake/SableFrame/SableFrameTargets.cmake; do
  [ -e "$prefix/$file" ] || fail "the install tree has no $file"
done
echo "install tree: complete"

# Every ELF binary shipped in bin/ looks for libraries beside itself and nowhere else.
if [ "$platform" = linux ]; then
  for binary in "$prefix"/bin/*; do
    [ -f "$binary" ] && [ ! -L "$binary" ] || continue
    head -c 4 "$binary" | grep -q 'ELF' || continue
    dynamic=$(readelf -d "$binary")
    runpath=$(printf '%s\n' "$dynamic" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    [ "$runpath" = '$ORIGIN' ] || fail "$(basename "$binary") has RUNPATH '$runpath'"
    if printf '%s\n' "$dynamic" | grep -q '(RPATH)'; then fail "$(basename "$binary") has an RPATH"; fi
    echo "$(basename "$binary"): RUNPATH [$runpath]"
  done
  soname=$(readelf -d "$prefix/bin/libSableFrame.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libSableFrame.so.${version%%.*}" ] || fail "SONAME is '$soname'"
  echo "SONAME: $soname"
fi

# The consumer project, outside the tree.
cmake -S "$source_dir/tests/package/consumer" -B "$work/consumer" -G Ninja $toolchain \
      -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_CXX_FLAGS="${SABLE_CONSUMER_CXX_FLAGS:-}" -DCMAKE_EXE_LINKER_FLAGS="${SABLE_CONSUMER_LINK_FLAGS:-}" \
      >"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer configure"; }
grep -q "Found SableFrame $version" "$work/consumer.log" || fail "find_package gave no version $version"
cmake --build "$work/consumer" >>"$work/consumer.log" 2>&1 || { cat "$work/consumer.log"; fail "consumer build"; }
config=$(native "$prefix/bin/config/SableConfig.xml")
WINEPATH=$(native "$prefix/bin") run "$work/consumer/consumer$exe" "$config" >"$work/consumer.out" 2>&1 ||
  { cat "$work/consumer.out"; fail "consumer run"; }
cat "$work/consumer.out"
grep -q "SableDemo has 8 scheme files" "$work/consumer.out" || fail "consumer output"

if [ "$platform" = linux ]; then
  # pkg-config, from the moved tree's .pc file.
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  [ "$(pkg-config --modversion sableframe)" = "$version" ] || fail "pkg-config version"
  # shellcheck disable=SC2046
  c++ -std=c++17 ${SABLE_CONSUMER_CXX_FLAGS:-} -o "$work/consumer_pc" "$source_dir/tests/package/consumer/consumer.cpp" \
      $(pkg-config --cflags --libs sableframe) ${SABLE_CONSUMER_LINK_FLAGS:-} || fail "pkg-config build"
  LD_LIBRARY_PATH="$prefix/bin" "$work/consumer_pc" "$config" >/dev/null || fail "pkg-config consumer run"
  echo "pkg-config: sableframe $version"
else
  # The MSVC-ABI host against the installed headers and MSVC import library.
  msvc=$work/msvc
  mkdir -p "$msvc"
  for source in msvc_runtime demo_files msvc_host; do
    clang --target=i686-pc-windows-msvc -std=c++17 -O2 -fno-exceptions -fno-rtti -ffreestanding -fno-builtin \
          -I"$prefix/include" -c "$source_dir/tests/msvc/$source.cpp" -o "$msvc/$source.obj" || fail "clang $source"
  done
  lld-link /nologo /nodefaultlib /safeseh:no /entry:mainCRTStartup /subsystem:console /out:"$msvc/msvc_host.exe" \
           "$msvc"/*.obj /usr/i686-w64-mingw32/lib/libkernel32.a "$prefix/lib/SableFrame.lib" || fail "lld-link"
  cp "$prefix/bin/SableFrame.dll" "$prefix/bin/RookPlatform.dll" "$msvc/"
  run "$msvc/msvc_host.exe" >"$msvc/out.txt" 2>&1 || true
  cat "$msvc/out.txt"
  grep -q "msvc_host: all [0-9]* checks passed" "$msvc/out.txt" || fail "MSVC-ABI host on the installed .lib"
fi

# The installed sable, run from another folder, uses the installed library, configuration and
# device store.
mkdir -p "$work/elsewhere"
(cd "$work/elsewhere" && unset ROOK_DEVICE_ROOT && run "$prefix/bin/sable$exe" demo --ports 1-2 >"$work/demo.out" 2>&1) ||
  { cat "$work/demo.out"; fail "installed sable demo"; }
[ -f "$prefix/bin/RookDevices/port_2/manifest.txt" ] || fail "the installed simulator's store is not beside it"
[ -d "$prefix/bin/demo-images" ] || fail "the demo images are not beside the installed library"
echo "installed sable demo: store in the install tree"
if [ "$platform" = linux ]; then
  library=$(ldd "$prefix/bin/sable" | sed -n 's/.*libSableFrame[^ ]* => \([^ ]*\).*/\1/p')
  [ "$library" = "$prefix/bin/libSableFrame.so.${version%%.*}" ] || fail "installed sable loads '$library'"
fi

# The package, named with the version, and its files.
if [ "$platform" = windows ]; then generator=ZIP; suffix=zip; else generator=TGZ; suffix=tar.gz; fi
(cd "$build_dir" && cpack -G "$generator" -B "$work/packages" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
package=$(ls "$work/packages"/SableFrame-"$version"-*."$suffix" 2>/dev/null | head -n 1)
[ -n "$package" ] || fail "no package SableFrame-$version-*.$suffix"
echo "package: $(basename "$package")"
cmake -E tar tf "$package" | sort >"$work/package.list"
sed 's/^/  /' "$work/package.list"
for file in $expected include/sableframe/sable_framework.h lib/cmake/SableFrame/SableFrameConfig.cmake \
            bin/config/SableConfig.xml; do
  grep -q "/$file\$" "$work/package.list" || fail "the package has no $file"
done
echo "PACKAGE TEST PASSED"
