#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks that every command and
# its manual page land where users look for them.
#   install_test.sh BUILD_DIR
set -euo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null
for program in d88extract d88insert d88map; do
  test -x "$prefix/bin/$program"
  test -f "$prefix/share/man/man1/$program.1"
  usage=$("$prefix/bin/$program" 2>&1 || true)
  [[ $usage == Usage:* ]]
  if command -v man >/dev/null 2>&1; then
    page=$(MANWIDTH=80 man -l "$prefix/share/man/man1/$program.1" 2>/dev/null)
    [[ $page == *"EXIT STATUS"* ]]
  fi
done
