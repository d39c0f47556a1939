#!/usr/bin/env bash
# The dolm package's life as a user meets it, from a fresh install: dpkg installs the package
# into a root of the test's own (--root, its scripts run with DPKG_ROOT, so nothing on the machine
# changes), the installed program prints the README's examples without losing text, refuses bad
# numbers, writes XML to standard output, draws a PNG background over an existing PDF and names
# the files it cannot use; a service made with -install has a unit whose folders systemd makes;
# removing the package stops and disables it, purging deletes its unit and folders.
# Usage: lifecycle_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1 source=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...: the command must succeed
  local what=$1; shift
  if ! "$@"; then echo "FAIL: $what"; fail=1; fi
}

cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
deb=$(ls "$work"/cpack/dolm_*.deb)
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers" \
  "$root/etc/systemd/system"
touch "$root/var/lib/dpkg/status"
# A stand-in for systemctl that records its arguments (a root with systemd has the folder
# run/systemd/system, made below for the second service).
stubs=$work/stubs
mkdir -p "$stubs"
printf '#!/bin/sh\necho "systemctl $*" >> "%s"\n' "$work/systemctl.log" >"$stubs/systemctl"
chmod +x "$stubs/systemctl"
dpkg_root() { PATH="$stubs:$PATH" dpkg --root="$root" --force-script-chrootless --force-depends "$@"; }

dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i"; exit 1; }
check "the package makes the service's user" grep -q '^dolm:' "$root/etc/passwd"
check "the service's folders are left to systemd" test ! -e "$root/var/log/dolm" -a ! -e "$root/var/cache/dolm"
dolm=$root/usr/bin/dolm
report=$root/usr/share/doc/dolm/examples/report.prn
export DOLM_PAPER=a4

# The README's own line prints the example report whole; without a fit, a warning says what holds it.
out=$("$dolm" -prn "pdf:$work/r.pdf" -fit auto -f "$report" 2>&1) || { echo "FAIL: README line: $out"; fail=1; }
[ -z "$out" ] || { echo "FAIL: the README line warns: $out"; fail=1; }
check "the README line's PDF holds the Valore column" grep -q Valore <(pdftotext "$work/r.pdf" -)
out=$("$dolm" -prn "pdf:$work/cut.pdf" -f "$report" 2>&1) || { echo "FAIL: a cut print fails"; fail=1; }
check "cut text is warned about" grep -q '^attenzione: testo fuori dalla cella: .* con -fit 93:49' <<<"$out"

# Numbers out of range are refused before anything is printed.
out=$("$dolm" -prn "pdf:$work/n.pdf" -n -1 -f "$report" 2>&1) && { echo "FAIL: -n -1 accepted"; fail=1; }
[ "$out" = "valore non valido per -n: -1 (un numero da 1 a 999)" ] || { echo "FAIL: -n -1: $out"; fail=1; }
check "-n -1 writes no file" test ! -e "$work/n.pdf"

# XML on standard output, declared in the bytes' code page.
check "-xml - writes to standard output" \
  grep -q '^<?xml version="1.0" encoding="windows-1252"?>' <("$dolm" -xml - -f "$report")

# A PNG background over an existing PDF replaces it; a missing one names itself and leaves it.
cp "$work/r.pdf" "$work/keep.pdf"
png=$source/tests/data/images/good/rgb-150dpi.png
check "a PNG background prints" "$dolm" -prn "pdf:$work/keep.pdf" -bg "$png" -f "$report" -fit auto
check "the PNG is in the PDF" grep -q 'image *150 *60' <(pdfimages -list "$work/keep.pdf")
cp "$work/keep.pdf" "$work/before.pdf"
out=$("$dolm" -prn "pdf:$work/keep.pdf" -bg "$work/logo.png" -f "$report" 2>&1) && fail=1
[ "$out" = "CreateFile failed (2): No such file or directory: $work/logo.png" ] ||
  { echo "FAIL: a missing background: $out"; fail=1; }
check "a failed print leaves the previous PDF" cmp -s "$work/keep.pdf" "$work/before.pdf"
out=$("$dolm" -prn pdf:/no/such/dir/x.pdf -f "$report" 2>&1) && fail=1
[ "$out" = "StartDoc failed (2): No such file or directory: /no/such/dir/x.pdf" ] ||
  { echo "FAIL: an uncreatable PDF: $out"; fail=1; }

# Two services made with -install: one on a root without systemd, one with (the stand-in).
units=$root/etc/systemd/system
install_service() {
  DOLM_UNIT_DIR=$units DOLM_SERVICE_USER=nobody DOLM_SYSTEMD_RUNTIME_DIR=$work/no-systemd \
    "$dolm" -install "$1" || { echo "FAIL: -install $1"; fail=1; }
}
install_service 127.0.0.1:60998
unit=$units/dolm-127.0.0.1-60998.service
check "the unit lets systemd make the log folder" grep -qx 'LogsDirectory=dolm' "$unit"
check "the unit lets systemd make the cache folder" grep -qx 'CacheDirectory=dolm' "$unit"
check "-install links the unit" test -L "$units/multi-user.target.wants/dolm-127.0.0.1-60998.service"
dpkg_root -r dolm >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -r"; fail=1; }
check "removing the package disables the service" \
  test ! -L "$units/multi-user.target.wants/dolm-127.0.0.1-60998.service"
check "removing the package keeps its unit" test -f "$unit"

dpkg_root -i "$deb" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -i again"; fail=1; }
install_service 127.0.0.1:60997
mkdir -p "$root/run/systemd/system" "$root/var/log/dolm" "$root/var/cache/dolm"
: >"$work/systemctl.log"
dpkg_root -r dolm >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -r with systemd"; fail=1; }
for verb in stop disable; do
  check "removing the package runs systemctl $verb" \
    grep -qx "systemctl $verb dolm-127.0.0.1-60997.service" "$work/systemctl.log"
done
dpkg_root -P dolm >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; echo "FAIL: dpkg -P"; fail=1; }
for gone in "$unit" "$units/dolm-127.0.0.1-60997.service" "$root/var/log/dolm" "$root/var/cache/dolm"; do
  check "purging deletes $gone" test ! -e "$gone"
done
check "purging reloads systemd" grep -qx "systemctl daemon-reload" "$work/systemctl.log"

[ $fail -eq 0 ] && echo "lifecycle: installed, used, removed and purged as a user meets it"
exit $fail
