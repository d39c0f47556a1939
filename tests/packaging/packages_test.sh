#!/usr/bin/env bash
# The Debian packages made from the build: each holds exactly its files of
# tests/packaging/installed_files.txt, dolm's dependencies come from its libraries and leave Qt
# out, lorvin's bring Qt, dolm's scripts create the service's user; lintian finds no error.
# Usage: packages_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail=0

cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log"; echo "FAIL: cpack"; exit 1; }
packages=(dolm)
[ -x "$build/lorvin/lorvin" ] && packages+=(lorvin)
for package in "${packages[@]}"; do
  deb=$(ls "$out"/${package}_*.deb 2>/dev/null | head -1)
  [ -n "$deb" ] || { echo "FAIL: no ${package}_*.deb"; fail=1; continue; }
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || { echo "FAIL: $deb is not $package"; fail=1; }
  found=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 }' | sort)
  expected=$(awk -v p="$package" '$1 == p { print $2 }' "$source/tests/packaging/installed_files.txt" | sort)
  if ! diff -u <(echo "$expected") <(echo "$found"); then
    echo "FAIL: files of $package (- expected, + found)"; fail=1
  fi
  depends=$(dpkg-deb -f "$deb" Depends)
  grep -q 'libc6 (>=' <<<"$depends" || { echo "FAIL: $package depends on no libc6: $depends"; fail=1; }
  case $package in
    dolm)
      grep -q 'libcups2' <<<"$depends" || { echo "FAIL: dolm does not depend on libcups2: $depends"; fail=1; }
      if grep -q 'qt' <<<"$depends"; then echo "FAIL: dolm depends on Qt: $depends"; fail=1; fi
      grep -qx './postinst' <<<"$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)" || { echo "FAIL: dolm has no postinst"; fail=1; }
      # The CUPS filter: root's, and writable by no one else, or CUPS refuses to run it.
      filter=$(dpkg-deb -c "$deb" | awk '$6 == "./usr/lib/cups/filter/dolmtopdf" { print $1, $2 }')
      [ "$filter" = "-rwxr-xr-x root/root" ] || { echo "FAIL: dolmtopdf in the package: $filter"; fail=1; }
      [ "$(dpkg-deb -I "$deb" conffiles 2>/dev/null)" = /etc/dolm/dolm.conf ] ||
        { echo "FAIL: /etc/dolm/dolm.conf is not dolm's conffile"; fail=1; }
      ;;
    lorvin)
      grep -q 'libqt6widgets6' <<<"$depends" || { echo "FAIL: lorvin does not depend on Qt Widgets: $depends"; fail=1; }
      ;;
  esac
done

if command -v lintian >/dev/null; then
  if ! lintian --fail-on error "$out"/*.deb >"$out/lintian.log" 2>&1; then
    cat "$out/lintian.log"; echo "FAIL: lintian reports errors"; fail=1
  fi
fi
exit $fail
