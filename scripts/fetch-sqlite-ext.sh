#!/usr/bin/env bash
# Fetches the SQLite extension sources the library compiles in (ext/misc/zipfile.c, regexp.c,
# sha1.c, uuid.c) from Debian's sqlite3 source package into third_party_fetch/sqlite3 (ignored
# by git, never committed). Adds a deb-src entry for the configured suites when none exists.
set -euo pipefail
cd "$(dirname "$0")/.."

dest=third_party_fetch/sqlite3
files=(zipfile.c regexp.c sha1.c uuid.c)
have_all() {
  for f in "${files[@]}"; do [ -f "$dest/ext/misc/$f" ] || return 1; done
}
have_all && exit 0

if ! grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "no deb-src entry for apt; run as root to add one" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed -e 's/^Types:.*/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      > /etc/apt/sources.list.d/quillomat-deb-src.sources
  elif [ -f /etc/apt/sources.list ]; then
    grep -E '^deb ' /etc/apt/sources.list | sed -e 's/^deb /deb-src /' \
      > /etc/apt/sources.list.d/quillomat-deb-src.list
  else
    echo "no apt sources found to derive a deb-src entry from" >&2
    exit 1
  fi
  apt-get update -q
fi

work=third_party_fetch/sqlite3-download
rm -rf "$work" "$dest"
mkdir -p "$work" "$dest"
(cd "$work" && apt-get source --download-only -q sqlite3) || {
  if [ "$(id -u)" -eq 0 ]; then apt-get update -q && (cd "$work" && apt-get source --download-only -q sqlite3)
  else exit 1; fi
}
orig=$(ls "$work"/sqlite3_*.orig.tar.* | head -n 1)
tar -xf "$orig" -C "$dest" --strip-components=1 --wildcards "*/ext/misc/*"
rm -rf "$work"
have_all || { echo "the sqlite3 source package lacks the extension files" >&2; exit 1; }
echo "SQLite extension sources in $dest/ext/misc"
