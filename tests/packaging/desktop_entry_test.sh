#!/usr/bin/env bash
# lorvin's desktop entry validates, opens files with "lorvin -f %f", and its MIME type is the one
# the shared-mime-info package registers for *.prn files.
# Usage: desktop_entry_test.sh SOURCE_DIR
set -euo pipefail
source=$1
entry=$source/packaging/lorvin.desktop
mime=$source/packaging/lorvin-mime.xml
fail=0

out=$(desktop-file-validate "$entry" 2>&1) || true
if [ -n "$out" ]; then echo "FAIL: desktop-file-validate: $out"; fail=1; fi
grep -qx 'Exec=lorvin -f %f' "$entry" || { echo "FAIL: no Exec=lorvin -f %f"; fail=1; }
grep -qx 'Icon=lorvin' "$entry" || { echo "FAIL: no Icon=lorvin"; fail=1; }
[ -f "$source/packaging/lorvin.svg" ] || { echo "FAIL: no icon lorvin.svg"; fail=1; }
xmllint --noout "$source/packaging/lorvin.svg" || fail=1
type=$(sed -n 's/^MimeType=\([^;]*\);$/\1/p' "$entry")

# The MIME database built from the package's file alone maps *.prn to that type.
db=$(mktemp -d)
trap 'rm -rf "$db"' EXIT
mkdir -p "$db/packages"
cp "$mime" "$db/packages/lorvin.xml"
update-mime-database "$db" >/dev/null 2>&1
if ! grep -qx "50:$type:\*.prn" "$db/globs2"; then
  echo "FAIL: *.prn is not registered as \"$type\":"; cat "$db/globs2"; fail=1
fi
[ -f "$db/${type}.xml" ] || { echo "FAIL: no description of $type"; fail=1; }
exit $fail
