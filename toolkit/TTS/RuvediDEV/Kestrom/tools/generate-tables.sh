#!/usr/bin/env bash
# Regenerates the Kestrom front end's letter folds and top-level domain list from ICU and
# Debian's publicsuffix package (a development-time tool: the build uses the committed output).
#   toolkit/TTS/RuvediDEV/Kestrom/tools/generate-tables.sh [public_suffix_list.dat]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-/usr/share/publicsuffix/public_suffix_list.dat}
[[ -r "$list" ]] || { echo "generate-tables: $list not found (apt-get install publicsuffix)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O1 -o "$work/generate-tables" "$here/generate-tables.cpp" $(pkg-config --cflags --libs icu-uc)
"$work/generate-tables" "$list" "$here/.."
