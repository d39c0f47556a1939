#!/usr/bin/env bash
# An install of the build with the prefix /usr into a temporary DESTDIR holds exactly the
# expected files (nothing outside the prefix), and the installed programs run from there.
# Usage: install_tree_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

DESTDIR="$stage" cmake --install "$build" --prefix /usr >/dev/null
(cd "$stage" && find . -type f -o -type l | sed 's|^\./||' | sort) >"$stage.found"
expected=$(grep -v '^#' "$source/tests/packaging/installed_files.txt" | cut -d' ' -f2 | sort)
if [ ! -x "$build/lorvin/lorvin" ]; then expected=$(grep -v lorvin <<<"$expected"); fi
if ! diff -u <(echo "$expected") "$stage.found"; then
  echo "FAIL: the install tree differs from tests/packaging/installed_files.txt (- expected, + found)"
  rm -f "$stage.found"
  exit 1
fi
rm -f "$stage.found"

# The installed program is the built one, and it runs.
out=$("$stage/usr/bin/dolm" --version)
[[ $out == "dolm "* ]] || { echo "FAIL: installed dolm --version printed: $out"; exit 1; }
# Compressed pages and changelogs are valid gzip files.
# CUPS runs a filter only when no one but its owner can write it.
mode=$(stat -c %a "$stage/usr/lib/cups/filter/dolmtopdf")
[ "$mode" = 755 ] || { echo "FAIL: the installed filter's mode is $mode, not 755"; exit 1; }
for f in "$stage"/usr/share/man/man*/*.gz "$stage"/usr/share/doc/*/changelog.gz; do
  gzip -t "$f" || { echo "FAIL: $f is not a valid gzip file"; exit 1; }
done
echo "install tree: $(echo "$expected" | wc -l) files as expected"
