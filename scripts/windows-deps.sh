#!/usr/bin/env bash
# Builds the libraries of the Windows cross build of the core (GoogleTest, Brotli, uriparser,
# utf8proc, Nettle, simdjson, and the headers of nlohmann-json) for x86_64-w64-mingw32 from Debian's own sources, the same versions as the
# Linux build's -dev packages, into a prefix that is printed on standard output.
#
# The prefix is cached outside the clone, keyed by the source versions, the compiler and this
# script, so fresh clones on the same machine reuse it. Source packages are fetched with a
# private source list and private package lists; the machine's apt set-up is left alone.
#
#   scripts/windows-deps.sh            prints the prefix, building it first when needed
#   ZANFO_WINDOWS_DEPS_CACHE=DIR       where the cache lives (default: $XDG_CACHE_HOME/zanfo)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
host=x86_64-w64-mingw32
jobs=$(nproc 2>/dev/null || echo 2)

log() { printf 'windows-deps: %s\n' "$*" >&2; }

# Debian source package and version behind each Linux -dev package.
source_of() { dpkg-query -W -f='${source:Package}=${source:Version}' "$1"; }
sources=(
  "$(source_of libbrotli-dev)"
  "$(source_of liburiparser-dev)"
  "$(source_of libutf8proc-dev)"
  "$(source_of nettle-dev)"
  "$(source_of nlohmann-json3-dev)"
  "$(source_of libsimdjson-dev)"
)
googletest_version=$(dpkg-query -W -f='${Version}' googletest)
compiler=$("$host-g++-posix" --version | head -n1)
key=$(printf '%s\n' "${sources[@]}" "googletest=$googletest_version" "$compiler" \
  "$(sha256sum "$0" "$here/cmake/mingw-w64-x86_64.cmake" | cut -d' ' -f1)" |
  sha256sum | cut -c1-16)

cache=${ZANFO_WINDOWS_DEPS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zanfo}
prefix=$cache/windows-deps-$key
if [ -f "$prefix/.complete" ]; then
  log "cached in $prefix"
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache"
work=$(mktemp -d "$cache/build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/prefix
mkdir -p "$stage"
log "building into $prefix (${sources[*]}, googletest=$googletest_version)"

# Debian's source packages, through a private apt configuration on the machine's own mirror.
mirror=$(grep -rhoE '(URIs:|^deb) *(\[[^]]*\] *)?https?://[^ ]+/debian/?( |$)' \
  /etc/apt/sources.list /etc/apt/sources.list.d 2>/dev/null | grep -oE 'https?://[^ ]+' |
  head -n1 || true)
mirror=${mirror:-http://deb.debian.org/debian}
apt_dir=$work/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts"
{
  echo "deb-src $mirror bookworm main"
  echo "deb-src $mirror bookworm-updates main"
  echo "deb-src ${mirror%/debian*}/debian-security bookworm-security main"
  # Later releases, for a source that the mirror no longer holds in Debian 12's version.
  echo "deb-src $mirror trixie main"
} >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1"
)
apt-get "${apt_opts[@]}" -qq update >&2

# Unpacks a source package and prints its folder: the Linux build's version when the mirror
# has it, else the nearest version it has (the next newer first). A package whose .dsc is missing is unpacked from its
# upstream tarball (apt has checked the tarball against the signed index).
fetch() {
  local pkg=$1 want=$2 v dir orig
  local all newer=() older=()
  all=$(apt-cache "${apt_opts[@]}" showsrc "$pkg" | sed -n 's/^Version: //p' | sort -uV)
  for v in $all; do
    if dpkg --compare-versions "$v" gt "$want"; then newer+=("$v"); fi
  done
  for v in $(echo "$all" | sort -rV); do
    if dpkg --compare-versions "$v" lt "$want"; then older+=("$v"); fi
  done
  for v in "$want" "${newer[@]}" "${older[@]}"; do
    dir=$work/src/$pkg-$v
    mkdir -p "$dir"
    (cd "$dir" && apt-get "${apt_opts[@]}" -qq source --download-only "$pkg=$v" >/dev/null 2>&1) ||
      true
    if (cd "$dir" && dpkg-source --no-check -x ./*.dsc tree >/dev/null 2>&1); then
      echo "$pkg $v" >>"$stage/versions.txt"
      echo "$dir/tree"
      return
    fi
    orig=$(find "$dir" -maxdepth 1 -name "${pkg}_*.orig.tar.*" ! -name '*.asc' | head -n1)
    if [ -n "$orig" ]; then
      mkdir -p "$dir/tree"
      tar -xf "$orig" -C "$dir/tree" --strip-components=1
      echo "$pkg $v (upstream tarball)" >>"$stage/versions.txt"
      log "$pkg: built from $(basename "$orig"): the mirror lacks the source of $want"
      echo "$dir/tree"
      return
    fi
  done
  log "$pkg: no source on $mirror"
  return 1
}

toolchain=$here/cmake/mingw-w64-x86_64.cmake
cmake_build() {  # source dir, build dir, options...
  local source=$1 build=$2
  shift 2
  cmake -S "$source" -B "$build" -G "Unix Makefiles" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$stage" -DBUILD_SHARED_LIBS=OFF \
    -DCMAKE_POLICY_DEFAULT_CMP0077=NEW "$@" >/dev/null
  cmake --build "$build" -j"$jobs" >/dev/null
  cmake --install "$build" >/dev/null
}

log "googletest"
cmake_build /usr/src/googletest "$work/b/googletest" -DBUILD_GMOCK=OFF -DINSTALL_GTEST=ON

log "nlohmann-json"
src=$(fetch nlohmann-json3 "${sources[4]#*=}")
cmake_build "$src" "$work/b/json" -DJSON_BuildTests=OFF -DJSON_Install=ON

log "simdjson"
src=$(fetch simdjson "${sources[5]#*=}")
cmake_build "$src" "$work/b/simdjson" -DSIMDJSON_DEVELOPER_MODE=OFF -DSIMDJSON_ENABLE_THREADS=ON

log "brotli"
src=$(fetch brotli "${sources[0]#*=}")
cmake_build "$src" "$work/b/brotli" -DBROTLI_DISABLE_TESTS=ON
# Brotli always builds DLLs beside its "-static" archives: keep the archives under the plain
# names, so -lbrotlidec links statically.
for lib in brotlicommon brotlidec brotlienc; do
  mv "$stage/lib/lib$lib-static.a" "$stage/lib/lib$lib.a"
  rm -f "$stage/lib/lib$lib.dll.a" "$stage/bin/lib$lib.dll"
done

log "uriparser"
src=$(fetch uriparser "${sources[1]#*=}")
cmake_build "$src" "$work/b/uriparser" -DURIPARSER_BUILD_TESTS=OFF \
  -DURIPARSER_BUILD_DOCS=OFF -DURIPARSER_BUILD_TOOLS=OFF -DURIPARSER_BUILD_WCHAR_T=OFF
# Without it the headers declare the functions as imported from a DLL.
sed -i 's/^Cflags: \(.*\)$/Cflags: \1 -DURI_STATIC_BUILD/' "$stage/lib/pkgconfig/liburiparser.pc"

log "utf8proc"
src=$(fetch utf8proc "${sources[2]#*=}")
cmake_build "$src" "$work/b/utf8proc" -DUTF8PROC_ENABLE_TESTING=OFF
mkdir -p "$stage/lib/pkgconfig"
utf8proc_version=$(sed -n 's/^utf8proc \([^ ]*\).*/\1/p' "$stage/versions.txt")
cat >"$stage/lib/pkgconfig/libutf8proc.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: libutf8proc
Description: UTF8 processing
Version: ${utf8proc_version%-*}
Libs: -L\${libdir} -lutf8proc
Cflags: -I\${includedir} -DUTF8PROC_STATIC
EOF

log "nettle"
nettle_src=$(fetch nettle "${sources[3]#*=}")
# Unpacking leaves configure.ac newer than what is generated from it; make must not regenerate.
(cd "$nettle_src" && touch -c -r configure.ac aclocal.m4 configure config.h.in stamp-h.in)
mkdir -p "$work/b/nettle"
(cd "$work/b/nettle" &&
  "$nettle_src/configure" --host="$host" --prefix="$stage" --disable-shared --enable-static \
    --disable-public-key --disable-documentation --disable-openssl --disable-assembler \
    CC="$host-gcc-posix" CXX="$host-g++-posix" >/dev/null &&
  make -j"$jobs" libnettle.a >/dev/null &&
  make install-headers install-static install-pkgconfig >/dev/null)

# The .pc files name the staging folder: point them at the final one.
grep -rl "$stage" "$stage" --include='*.pc' --include='*.cmake' | xargs -r sed -i "s|$stage|$prefix|g"
touch "$stage/.complete"
rm -rf "$prefix"
mv "$stage" "$prefix"
# Prefixes of earlier versions are of no further use.
find "$cache" -mindepth 1 -maxdepth 1 -name 'windows-deps-*' ! -path "$prefix" -exec rm -rf {} +
log "done"
echo "$prefix"
