#!/usr/bin/env bash
# Rebuilds the static Windows SDK of the cross build (x86_64-w64-mingw32: zlib,
# bzip2, liblzma, zstd, libzip, OpenSSL, curl, Qt base with its static plugins)
# from Debian 12's own source packages, with the options its MANIFEST-static.md
# gives, and packs it as x86_64-w64-mingw32-sdk-static.tar.xz. Static libraries
# only: a program linked against it is one .exe that imports nothing but
# Windows' own DLLs. About an hour on 2 cores; CI does not run it.
#
# usage: build-windows-sdk.sh [--work DIR] [--out FILE] [--jobs N] [--only STAGE...]
#
#   --work DIR   the build place: sources, build trees and the SDK in DIR/sdk/prefix.
#                Its absolute path must be as long as /opt/wsdk-static (16 characters),
#                because every file is rewritten to name that place instead, byte for
#                byte (default: a new /tmp/wsdk-XXXXXX)
#   --out FILE   the archive to write (default: ./x86_64-w64-mingw32-sdk-static.tar.xz)
#   --jobs N     parallel jobs (default: 2)
#   --only ...   run only these stages, in the order given (sources zlib bzip2 xz zstd
#                libzip openssl curl qtbase anonymise pack)
#
# It needs root (or sudo) once: it adds the deb-src entry apt-get source needs and
# installs the build tools. The result is relocatable; point VANTRA_WINDOWS_SDK at
# DIR/sdk, or unpack the archive, to build against it.
set -euo pipefail

# Where the SDK says it was built: a place that exists nowhere.
build_place=/opt/wsdk-static

work=""
out=$PWD/x86_64-w64-mingw32-sdk-static.tar.xz
jobs=2
stages=()
while [ $# -gt 0 ]; do
    case $1 in
    --work) work=$(realpath -m "$2") && shift ;;
    --out) out=$(realpath -m "$2") && shift ;;
    --jobs) jobs=$2 && shift ;;
    --only)
        shift
        while [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; do stages+=("$1") && shift; done
        continue
        ;;
    *) echo "unknown argument: $1" >&2 && exit 2 ;;
    esac
    shift
done
[ ${#stages[@]} -gt 0 ] ||
    stages=(sources zlib bzip2 xz zstd libzip openssl curl qtbase anonymise pack)
if [ -z "$work" ]; then
    work=$(mktemp -d /tmp/wsdk-XXXXXX)
    work=$(realpath "$work")
fi
if [ ${#work} -ne ${#build_place} ]; then
    echo "--work $work: the path must be ${#build_place} characters long, like $build_place" >&2
    exit 2
fi

host=x86_64-w64-mingw32
cc=$host-gcc-posix
cxx=$host-g++-posix
src=$work/src
build=$work/build
prefix=$work/sdk/prefix
toolchain=$work/toolchain-build.cmake
# No path of this machine in what the compiler writes (__FILE__, assertions).
prefix_map=-ffile-prefix-map=$work/=
mkdir -p "$src" "$build" "$prefix"

log() { echo "=== [$(date +%T)] $*"; }

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# --- set-up ----------------------------------------------------------------------------------

# apt-get source reads deb-src entries, which Debian's images leave out.
add_deb_src() {
    local list=/etc/apt/sources.list.d/debian-src.sources
    if ! grep -rqs '^Types:.*deb-src\|^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        log "adding $list"
        as_root tee "$list" >/dev/null <<'EOF'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
        as_root apt-get update -q
    fi
}

install_tools() {
    local tools=(dpkg-dev cmake ninja-build make perl python3 xz-utils
        g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
        qt6-base-dev-tools)
    local missing=() t
    for t in "${tools[@]}"; do
        dpkg-query -W -f='${Status}' "$t" 2>/dev/null | grep -q "install ok installed" || missing+=("$t")
    done
    if [ ${#missing[@]} -gt 0 ]; then
        as_root apt-get update -q
        DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q "${missing[@]}"
    fi
}

write_toolchain() {
    cat >"$toolchain" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $host-windres)
set(CMAKE_C_FLAGS_INIT "$prefix_map")
set(CMAKE_CXX_FLAGS_INIT "$prefix_map")
# The SDK first: mingw's sysroot holds a libz.dll.a that must not win.
set(CMAKE_FIND_ROOT_PATH "$prefix" /usr/$host)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(OPENSSL_USE_STATIC_LIBS TRUE)
EOF
}

# The unpacked source tree of a Debian source package (Debian's patches applied).
source_dir() {
    local dir
    dir=$(find "$src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | sort | tail -n1)
    [ -n "$dir" ] || { echo "no source of $1 in $src: run the sources stage" >&2 && exit 1; }
    echo "$dir"
}

# cmake_build NAME SOURCE INSTALL_PREFIX -D...: configure, build and install, Release.
cmake_build() {
    local name=$1 source=$2 install=$3
    shift 3
    rm -rf "${build:?}/$name"
    cmake -S "$source" -B "$build/$name" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$install" "$@"
    cmake --build "$build/$name" -j "$jobs"
    cmake --install "$build/$name"
}

# edit_file FILE OLD NEW [literal]: replaces OLD (Python's re syntax, or literal text)
# by NEW in FILE; fails when OLD is not there.
edit_file() {
    python3 - "$@" <<'EOF'
import re, sys, pathlib
path, old, new = pathlib.Path(sys.argv[1]), sys.argv[2], sys.argv[3]
if sys.argv[4:] == ["literal"]:
    old = re.escape(old)
text = path.read_text()
changed, count = re.subn(old, lambda _: new, text)
if count == 0:
    sys.exit(f"{path}: nothing matches {old!r}")
path.write_text(changed)
EOF
}

# --- stages ----------------------------------------------------------------------------------

stage_sources() {
    add_deb_src
    local package
    for package in zlib bzip2 xz-utils libzstd libzip curl openssl qt6-base; do
        if find "$src" -maxdepth 1 -name "${package}_*.dsc" | grep -q .; then
            log "source of $package already here"
            continue
        fi
        log "fetching the source of $package"
        # The newest version first; a mirror without it (a security update's
        # sources missing) gets bookworm's own.
        (cd "$src" && apt-get source -q "$package") ||
            (cd "$src" && apt-get source -q "$package/bookworm")
    done
}

# Debian's zlib tarball lacks the win32/ folder both of zlib's build systems want
# for MinGW, so the library is compiled from its sources directly.
stage_zlib() {
    local dir objects=() f
    dir=$(source_dir zlib)
    rm -rf "$build/zlib" && mkdir -p "$build/zlib"
    for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
        inftrees trees uncompr zutil; do
        $cc -O2 -DNDEBUG "$prefix_map" -I"$dir" -c "$dir/$f.c" -o "$build/zlib/$f.o"
        objects+=("$build/zlib/$f.o")
    done
    mkdir -p "$prefix/lib" "$prefix/include"
    rm -f "$prefix/lib/libz.a"
    $host-ar rcs "$prefix/lib/libz.a" "${objects[@]}"
    cp "$dir/zlib.h" "$dir/zconf.h" "$prefix/include/"
}

stage_bzip2() {
    local dir objects=() f
    dir=$(source_dir bzip2)
    rm -rf "$build/bzip2" && mkdir -p "$build/bzip2"
    for f in blocksort huffman crctable randtable compress decompress bzlib; do
        $cc -O2 -DNDEBUG -D_FILE_OFFSET_BITS=64 "$prefix_map" -c "$dir/$f.c" -o "$build/bzip2/$f.o"
        objects+=("$build/bzip2/$f.o")
    done
    rm -f "$prefix/lib/libbz2.a"
    $host-ar rcs "$prefix/lib/libbz2.a" "${objects[@]}"
    cp "$dir/bzlib.h" "$prefix/include/"
}

# Windows threads: configure's default for a 64-bit MinGW host.
stage_xz() {
    local dir
    dir=$(source_dir xz-utils)
    rm -rf "$build/xz" && mkdir -p "$build/xz"
    (cd "$build/xz" && "$dir/configure" --host=$host CC=$cc CFLAGS="-O2 $prefix_map" \
        --prefix="$prefix" --disable-shared --enable-static --disable-xz --disable-xzdec \
        --disable-lzmadec --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc \
        --disable-nls &&
        make -j "$jobs" -C src/liblzma && make -C src/liblzma install)
}

stage_zstd() {
    cmake_build zstd "$(source_dir libzstd)/build/cmake" "$prefix" \
        -DZSTD_BUILD_STATIC=ON -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF \
        -DZSTD_BUILD_TESTS=OFF -DZSTD_MULTITHREAD_SUPPORT=ON
}

# A consumer of the static libzip links its codecs too: its package must find them.
stage_libzip() {
    local dir config
    dir=$(source_dir libzip)
    config=$dir/libzip-config.cmake.in
    grep -q "^find_dependency(ZLIB)" "$config" ||
        edit_file "$config" '\n# Provide all our library targets to users\.' \
            $'\ninclude(CMakeFindDependencyMacro)\nfind_dependency(ZLIB)\nfind_dependency(BZip2)\nfind_dependency(LibLZMA)\n# Provide all our library targets to users.'
    cmake_build libzip "$dir" "$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DENABLE_WINDOWS_CRYPTO=ON -DENABLE_BZIP2=ON -DENABLE_LZMA=ON \
        -DENABLE_GNUTLS=OFF -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_COMMONCRYPTO=OFF \
        -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF \
        -DBZIP2_LIBRARY="$prefix/lib/libbz2.a" -DBZIP2_INCLUDE_DIR="$prefix/include"
}

# Upstream's Windows defaults, writable by administrators only. Configure, running
# on Linux, would take C:/... for a relative path: make gets them instead.
openssl_dirs=("OPENSSLDIR=C:/Program Files/Common Files/SSL"
    "ENGINESDIR=C:/Program Files/OpenSSL/lib/engines-3"
    "MODULESDIR=C:/Program Files/OpenSSL/lib/ossl-modules")

stage_openssl() {
    local dir
    dir=$(source_dir openssl)
    rm -rf "$build/openssl" && mkdir -p "$build/openssl"
    # With the cross prefix, CC=gcc-posix is x86_64-w64-mingw32-gcc-posix.
    (cd "$build/openssl" && CC=gcc-posix "$dir/Configure" mingw64 --cross-compile-prefix=$host- \
        --prefix="$prefix" --libdir=lib no-shared no-tests no-legacy no-engine no-module \
        "$prefix_map" &&
        make -j "$jobs" build_libs "${openssl_dirs[@]}" && make install_dev "${openssl_dirs[@]}")
}

# OpenSSL, like the shared SDK's curl; curl 7.88.1's CMake ties SSPI to Schannel, so
# CURL_WINDOWS_SSPI=ON gives no SSPI here.
stage_curl() {
    cmake_build curl "$(source_dir curl)" "$prefix" \
        -DBUILD_SHARED_LIBS=OFF -DBUILD_CURL_EXE=OFF -DCURL_USE_OPENSSL=ON \
        -DCURL_USE_SCHANNEL=OFF -DOPENSSL_USE_STATIC_LIBS=TRUE -DOPENSSL_ROOT_DIR="$prefix" \
        -DCURL_WINDOWS_SSPI=ON -DCURL_ZLIB=ON -DCURL_ZSTD=ON -DUSE_WIN32_IDN=ON \
        -DCURL_CA_BUNDLE=none -DCURL_CA_PATH=none -DCURL_BROTLI=OFF -DUSE_NGHTTP2=OFF \
        -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_DISABLE_LDAP=ON -DBUILD_TESTING=OFF \
        -DENABLE_MANUAL=OFF
    # The installed package names the static zstd by its path, and finds neither
    # zstd nor the static OpenSSL by itself.
    local cmake_dir=$prefix/lib/cmake/CURL
    edit_file "$cmake_dir/CURLTargets.cmake" '(?<=;)[^;"]*/libzstd\.a(?=;)' \
        '\$<LINK_ONLY:zstd::libzstd_static>'
    edit_file "$cmake_dir/CURLConfig.cmake" '(include\(CMakeFindDependencyMacro\)\n)' \
        $'include(CMakeFindDependencyMacro)\n# A static SDK: FindOpenSSL then adds ws2_32 and crypt32 to OpenSSL::Crypto.\nif(NOT DEFINED OPENSSL_USE_STATIC_LIBS)\n  set(OPENSSL_USE_STATIC_LIBS TRUE)\nendif()\nfind_dependency(zstd CONFIG)\n'
    # shellcheck disable=SC2016 # the .pc file's own variable
    edit_file "$prefix/lib/pkgconfig/libcurl.pc" "$prefix/lib/" '${libdir}/' literal
}

# Debian strips src/3rdparty/wintab for its licence: the windows and direct2d
# plugins are built without their Wintab tablet backend (pen input through
# WM_POINTER stays).
patch_qtbase_without_wintab() {
    local dir=$1 plugins=$1/src/plugins/platforms
    python3 - "$plugins" <<'EOF'
import re, sys, pathlib
plugins = pathlib.Path(sys.argv[1])
for cmake in (plugins / "windows/CMakeLists.txt", plugins / "direct2d/CMakeLists.txt"):
    text = cmake.read_text()
    text = re.sub(r"qt_internal_extend_target\(\w+ CONDITION QT_FEATURE_tabletevent\n(.*?\n)*?\)\n",
                  "", text)
    cmake.write_text(text)
context = plugins / "windows/qwindowscontext.cpp"
context.write_text(context.read_text().replace("QT_CONFIG(tabletevent)", "0 /* no Wintab */"))
pointer = plugins / "windows/qwindowspointerhandler.cpp"
pointer.write_text(pointer.read_text().replace('#  include "qwindowstabletsupport.h"\n', ""))
EOF
}

# Relocatable: a static Qt otherwise takes its install prefix for its prefix at run
# time, and would look for plugins and qt.conf in a folder any user may create.
stage_qtbase() {
    local dir
    dir=$(source_dir qt6-base)
    grep -q "no Wintab" "$dir/src/plugins/platforms/windows/qwindowscontext.cpp" ||
        patch_qtbase_without_wintab "$dir"
    local features=() f
    for f in dbus sql network testlib printsupport opengl vulkan icu zstd freetype fontconfig \
        jpeg pkg_config system_zlib system_png system_harfbuzz system_pcre2 \
        system_doubleconversion; do
        features+=("-DFEATURE_$f=OFF")
    done
    cmake_build qtbase "$dir" "$prefix/qt6" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        -DBUILD_SHARED_LIBS=OFF -DFEATURE_relocatable=ON -DQT_BUILD_TOOLS_WHEN_CROSSCOMPILING=OFF \
        -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
        -DINPUT_opengl=no "${features[@]}"
}

# Every file, text or binary (members of archives included), names the build place
# instead of this machine's folder: same length, so no offset or size changes.
stage_anonymise() {
    log "naming $build_place instead of $work"
    python3 - "$work/sdk" "$work" "$build_place" <<'EOF'
import os, sys
root, old, new = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
assert len(old) == len(new)
occurrences = files = 0
for directory, _, names in os.walk(root):
    for name in names:
        path = os.path.join(directory, name)
        if os.path.islink(path):
            continue
        with open(path, "rb") as f:
            data = f.read()
        count = data.count(old)
        if count:
            with open(path, "wb") as f:
                f.write(data.replace(old, new))
            occurrences += count
            files += 1
print(f"{occurrences} occurrences in {files} files")
EOF
    if grep -rlF "$work" "$work/sdk"; then
        echo "the files above still name $work" >&2
        exit 1
    fi
}

stage_pack() {
    log "packing $out"
    mkdir -p "$(dirname "$out")"
    tar -C "$work/sdk" -cJf "$out" prefix
    (cd "$(dirname "$out")" && sha256sum "$(basename "$out")" | tee "$out.sha256")
}

# --- run -------------------------------------------------------------------------------------

install_tools
write_toolchain
log "building in $work"
for stage in "${stages[@]}"; do
    declare -F "stage_$stage" >/dev/null || { echo "unknown stage $stage" >&2 && exit 2; }
    log "$stage"
    "stage_$stage"
done
log "done: $work/sdk"
