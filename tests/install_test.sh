#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that the commands and
# their manual pages land where users look for them.
#   install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
test -x "$prefix/bin/d88extract"
test -x "$prefix/bin/d88insert"
test -f "$prefix/share/man/man1/d88extract.1"
test -f "$prefix/share/man/man1/d88insert.1"
usage=$("$prefix/bin/d88extract" 2>&1 || true)
[[ $usage == Usage:* ]]
if command -v man >/dev/null 2>&1; then
  page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/d88extract.1" 2>/dev/null)
  [[ $page == *"EXIT STATUS"* ]]
  page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/d88insert.1" 2>/dev/null)
  [[ $page == *"EXIT STATUS"* ]]
fi
