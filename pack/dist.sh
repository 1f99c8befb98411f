#!/usr/bin/env bash
# Makes the downloads of a release in DIST_DIR, from a Debian build of the
# programs (configured with D88_DEB) and the MinGW-w64 build of `make windows`:
#   d88extract-<version>.tar.gz              the source, as git tracks it
#   d88extract_<version>_amd64.deb           the Debian package (CPack)
#   d88extract-<version>-windows-x64.zip     the Windows programs
#   SHA256SUMS
#
#   pack/dist.sh DIST_DIR DEB_BUILD WINDOWS_BUILD WEB_PAGE optional|required
#
# WEB_PAGE is the built web page (make web); with "optional" the downloads
# go without it when it is not there, with "required" that stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."

[ $# -eq 5 ] || { echo "usage: pack/dist.sh DIST_DIR DEB_BUILD WINDOWS_BUILD WEB_PAGE optional|required" >&2; exit 1; }
dist=$1 deb_build=$2 win_build=$3 web_page=$4 page_mode=$5

fail() {
  echo "dist: $*" >&2
  exit 1
}

git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "the source tarball is made with git archive: run make dist in a git clone"

page=
if [ -f "$web_page" ]; then
  page=$(cd "$(dirname "$web_page")" && pwd)/$(basename "$web_page")
elif [ "$page_mode" = required ]; then
  fail "no page built at $web_page: run make web"
else
  echo "dist: no page built: run make web (the downloads go without it)" >&2
fi

# The Debian package; the configure step also writes release.env.
cmake -S . -B "$deb_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DD88_DEB=ON -DD88_TESTS=OFF -DD88_WEB_PAGE="$page" >/dev/null
version=$(sed -n 's/^version=//p' "$deb_build/release.env")
programs=$(sed -n 's/^programs=//p' "$deb_build/release.env")
cmake --build "$deb_build" -j"${JOBS:-2}" --target programs >/dev/null
rm -rf "$deb_build/package"
(cd "$deb_build" && cpack >/dev/null)

rm -rf "$dist"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
deb=d88extract_${version}_amd64.deb
cp "$deb_build/package/$deb" "$dist/"

# The Windows zip: the programs, stripped; the page; text files for Windows
# users, with CR LF line ends.
zip=d88extract-${version}-windows-x64.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
crlf() { sed 's/\r*$/\r/'; }
for program in $programs; do
  [ -f "$win_build/commands/$program.exe" ] || fail "$win_build/commands/$program.exe is missing: run make windows"
  x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$win_build/commands/$program.exe"
  groff -Tutf8 -mandoc -rLL=78n -rLT=78n -rHY=0 -P-cbou "$deb_build/man/$program.1" |
    col -bx | crlf >"$stage/$program-manual.txt"
done
if [ -n "$page" ]; then
  cp "$page" "$stage/d88extract.html"
  page_lines=(-e 's/^@PAGE@//' -e '/^@PAGE_\(BEGIN\|END\)@$/d')
else
  page_lines=(-e '/^@PAGE@/d' -e '/^@PAGE_BEGIN@$/,/^@PAGE_END@$/d')
fi
sed "${page_lines[@]}" -e "s/@VERSION@/$version/g" pack/windows/README.txt | crlf >"$stage/README.txt"
crlf <LICENSE >"$stage/LICENSE.txt"
(cd "$stage" && cmake -E tar cf "$dist/$zip" --format=zip -- *)

# The source: what git tracks at HEAD, in one folder.
tarball=d88extract-${version}.tar.gz
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "dist: the work tree has uncommitted changes; the tarball holds HEAD without them" >&2
fi
git archive --format=tar --prefix="d88extract-${version}/" HEAD | gzip -9n >"$dist/$tarball"

(cd "$dist" && sha256sum "$tarball" "$deb" "$zip" >SHA256SUMS)
echo "dist: wrote $dist/: $tarball $deb $zip SHA256SUMS" >&2
