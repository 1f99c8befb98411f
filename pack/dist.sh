#!/usr/bin/env bash
# Makes the downloads of a release in DIST_DIR, from a Debian build of the
# programs (configured with D88_DEB) and the MinGW-w64 build of `make windows`:
#   d88extract-<version>.tar.gz              the source, as git tracks it
#   d88extract_<version>_amd64.deb           the Debian package (CPack)
#   d88extract-<version>-windows-x64.zip     the Windows programs
#   SHA256SUMS
#
#   pack/dist.sh DIST_DIR DEB_BUILD WINDOWS_BUILD WEB_PAGE optional|required
#   pack/dist.sh --check-tree
#
# WEB_PAGE is the built web page (make web); with "optional" the downloads
# go without it when it is not there, with "required" that stops the run.
#
# The downloads are made from the commit checked out. A tree with changes
# to tracked files that are not committed is refused (--check-tree says so
# in one line, before anything is built), unless DIST_DIRTY=1: then every
# download holds the tree as it is, and every file name says "-dirty".
#
# The same commit gives the same bytes, wherever the clone lies:
# SOURCE_DATE_EPOCH (the commit's time unless given) dates every file in
# the package and the zip, the programs are built with D88_REPRODUCIBLE,
# and the zip's entries are sorted, with fixed modes.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "dist: $*" >&2
  exit 1
}

git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "the downloads are made from a commit: run make dist in a git clone"
changed=$(git status --porcelain --untracked-files=no)
if [ -n "$changed" ] && [ "${DIST_DIRTY:-}" != 1 ]; then
  fail "the work tree has uncommitted changes; commit them, or make dist DIST_DIRTY=1 for downloads marked -dirty"
fi
[ "${1:-}" != --check-tree ] || exit 0

[ $# -eq 5 ] || { echo "usage: pack/dist.sh DIST_DIR DEB_BUILD WINDOWS_BUILD WEB_PAGE optional|required" >&2; exit 1; }
dist=$1 deb_build=$2 win_build=$3 web_page=$4 page_mode=$5

dirty=
if [ -n "$changed" ]; then
  dirty=-dirty
  echo "dist: the work tree has uncommitted changes: the downloads hold them and are marked -dirty" >&2
fi
export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}
# CPack gives the package's folders the modes the install made them with,
# which the umask decides (CMake's default directory permissions included):
# under 077 the package would carry 0700 folders, its page and
# documentation closed to all but root, and differ from one made under 022.
umask 022

page=
if [ -f "$web_page" ]; then
  page=$(cd "$(dirname "$web_page")" && pwd)/$(basename "$web_page")
elif [ "$page_mode" = required ]; then
  fail "no page built at $web_page: run make web"
else
  echo "dist: no page built: run make web (the downloads go without it)" >&2
fi

# The Debian package, built with the flags Debian builds its packages with
# (hardening=+all; dpkg-buildflags maps this folder's path to "."); the
# configure step also writes release.env and the page's notices.
flags() { DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1"; }
cmake -S . -B "$deb_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" \
  -DD88_DEB=ON -DD88_REPRODUCIBLE=ON -DD88_TESTS=OFF -DD88_WEB_PAGE="$page" >/dev/null
version=$(sed -n 's/^version=//p' "$deb_build/release.env")
programs=$(sed -n 's/^programs=//p' "$deb_build/release.env")
cmake --build "$deb_build" -j"${JOBS:-2}" --target programs >/dev/null
rm -rf "$deb_build/package"
(cd "$deb_build" && cpack >/dev/null)

rm -rf "$dist"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
deb=d88extract_${version}${dirty}_amd64.deb
cp "$deb_build/package/d88extract_${version}_amd64.deb" "$dist/$deb"

# The Windows zip: the programs, stripped; the page; text files for Windows
# users, with CR LF line ends: README.txt, the manual pages as rendered for
# Windows, the licence, and the notices of everything the zip carries that
# is not this project's own (THIRD-PARTY.txt).
zip=d88extract-${version}${dirty}-windows-x64.zip
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
crlf() { sed 's/\r*$/\r/'; }
declare -A linked_into  # notice -> the programs that carry what it covers
for program in $programs; do
  exe=$win_build/commands/$program.exe
  [ -f "$exe" ] || fail "$exe is missing: run make windows"
  # strip writes a time into the PE header, SOURCE_DATE_EPOCH when set:
  # 0 is what the linker writes for none.
  SOURCE_DATE_EPOCH=0 x86_64-w64-mingw32-strip -o "$stage/$program.exe" "$exe"
  groff -Tutf8 -mandoc -rLL=78n -rLT=78n -rHY=0 -rwindows=1 -P-cbou "$deb_build/man/$program.1" |
    col -bx | crlf >"$stage/$program-manual.txt"
  # What the linker took from outside this project, by its link map: each
  # library must have a notice in pack/notices (or be one of Windows' own).
  [ -f "$exe.map" ] || fail "$exe.map, the link map of $program.exe, is missing: run make windows"
  while read -r library; do
    notice=$(awk -v lib="$library" '$1 == lib { print $2 }' pack/notices/windows-libraries)
    [ -n "$notice" ] ||
      fail "$program.exe holds code of $library, which has no notice: name it in pack/notices/windows-libraries"
    if [ "$notice" != - ] && [[ " ${linked_into[$notice]:-} " != *" $program.exe "* ]]; then
      linked_into[$notice]+=" $program.exe"
    fi
  done < <(awk '/^Archive member included/ { archives = 1; next }
                /^(Discarded input sections|Memory Configuration)/ { archives = 0 }
                archives && /^\// { sub(/\(.*/, ""); print }
                /^LOAD \/.*\.o$/ { print $2 }' "$exe.map" | sed 's|.*/||' | sort -u)
done
{
  echo "Notices of what d88extract for Windows carries"
  echo "=============================================="
  echo
  echo "The programs and the page are d88extract's own work, under the MIT"
  echo "licence (LICENSE.txt), but for what they carry of the following."
  echo
  if [ -n "$page" ]; then cat "$deb_build/page-notices.txt"; fi
  for notice in $(printf '%s\n' "${!linked_into[@]}" | LC_ALL=C sort); do
    head -n 2 "pack/notices/$notice.txt"
    echo
    read -r -a carriers <<<"${linked_into[$notice]}"
    echo "Linked into $(IFS=,; echo "${carriers[*]}" | sed 's/,/, /g')."
    tail -n +3 "pack/notices/$notice.txt"
    echo
  done
} | crlf >"$stage/THIRD-PARTY.txt"
if [ -n "$page" ]; then
  cp "$page" "$stage/d88extract.html"
  page_lines=(-e 's/^@PAGE@//' -e '/^@PAGE_\(BEGIN\|END\)@$/d')
else
  page_lines=(-e '/^@PAGE@/d' -e '/^@PAGE_BEGIN@$/,/^@PAGE_END@$/d')
fi
sed "${page_lines[@]}" -e "s/@VERSION@/$version/g" pack/windows/README.txt | crlf >"$stage/README.txt"
crlf <LICENSE >"$stage/LICENSE.txt"
# Every entry dated SOURCE_DATE_EPOCH (in UTC, as zip keeps local times),
# with a fixed mode, in sorted order, and no extra fields (-X: no owner, no
# other times).
chmod 0644 "$stage"/*
chmod 0755 "$stage"/*.exe
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
(cd "$stage" && LC_ALL=C ls | TZ=UTC zip -X -D -q -9 "$dist/$zip" -@)

# The source: what git tracks at HEAD, in one folder; with DIST_DIRTY, the
# tracked files as they are in the work tree.
tarball=d88extract-${version}${dirty}.tar.gz
tree=HEAD
if [ -n "$dirty" ]; then tree=$(git stash create); fi
git archive --format=tar --prefix="d88extract-${version}${dirty}/" "$tree" | gzip -9n >"$dist/$tarball"

(cd "$dist" && sha256sum "$tarball" "$deb" "$zip" >SHA256SUMS)
echo "dist: wrote $dist/: $tarball $deb $zip SHA256SUMS" >&2
