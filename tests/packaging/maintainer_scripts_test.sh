#!/usr/bin/env bash
# The dolm package's scripts make a running CUPS scheduler reload its MIME types when the
# package is configured and when it is removed: SIGHUP through systemd where systemd runs, the
# init script's force-reload elsewhere. Removing the package stops and disables the services
# made with "dolm -install"; purging deletes their units and the service's folders. The scripts
# run against stand-ins of the system's commands, which only record their arguments, and on a
# root of their own (DPKG_ROOT); nothing on the machine changes.
# Usage: maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
source=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log=$stubs/calls
for command in systemctl invoke-rc.d systemd-sysusers getent useradd dolm; do
  printf '#!/bin/sh\necho "%s $*" >> "%s"\nexit 0\n' "$command" "$log" >"$stubs/$command"
  chmod +x "$stubs/$command"
done

if [ -d /run/systemd/system ]; then
  reload="systemctl kill --kill-whom=main --signal=HUP cups.service"
elif [ -x /etc/init.d/cups ]; then
  reload="invoke-rc.d cups force-reload"
else
  reload=""
fi
fail=0
for step in "postinst configure" "postrm remove"; do
  : >"$log"
  read -r script argument <<<"$step"
  PATH="$stubs:$PATH" sh "$source/packaging/$script" "$argument" 2>&1 ||
    { echo "FAIL: $step exited with $?"; fail=1; }
  if [ -n "$reload" ] && ! grep -qxF "$reload" "$log"; then
    echo "FAIL: $step does not reload the scheduler ($reload); it ran:"; cat "$log"; fail=1
  fi
done
# Upgrading or purging leaves the scheduler alone (the new package's postinst reloads it).
: >"$log"
PATH="$stubs:$PATH" sh "$source/packaging/postrm" upgrade
if grep -q cups "$log"; then echo "FAIL: postrm upgrade touched the scheduler:"; cat "$log"; fail=1; fi

# The services made with "dolm -install", and a unit of another program named alike, on a root
# with systemd (its runtime folder) and on one without.
root=$stubs/root
for with_systemd in yes no; do
  rm -rf "$root"
  mkdir -p "$root/etc/systemd/system/multi-user.target.wants" "$root/var/log/dolm" "$root/var/cache/dolm"
  [ $with_systemd = yes ] && mkdir -p "$root/run/systemd/system"
  units=$root/etc/systemd/system
  printf '# The print server as a system service. Installed by "dolm -install host:port".\n[Service]\nExecStart="/usr/bin/dolm" -service 0.0.0.0:60000\n' \
    >"$units/dolm-0.0.0.0-60000.service"
  printf '[Service]\nExecStart=/usr/bin/other\n' >"$units/dolm-other.service"
  ln -s "$units/dolm-0.0.0.0-60000.service" "$units/multi-user.target.wants/dolm-0.0.0.0-60000.service"
  : >"$log"
  PATH="$stubs:$PATH" DPKG_ROOT=$root sh "$source/packaging/prerm" remove ||
    { echo "FAIL: prerm remove exited with $?"; fail=1; }
  if [ $with_systemd = yes ]; then
    expected="systemctl stop dolm-0.0.0.0-60000.service
systemctl disable dolm-0.0.0.0-60000.service"
  else
    expected="dolm -stop 0.0.0.0:60000"
    [ -e "$units/multi-user.target.wants/dolm-0.0.0.0-60000.service" ] &&
      { echo "FAIL: prerm remove without systemd left the service enabled"; fail=1; }
  fi
  if [ "$(cat "$log")" != "$expected" ]; then
    echo "FAIL: prerm remove (systemd: $with_systemd) ran:"; cat "$log"; fail=1
  fi
  [ -f "$units/dolm-0.0.0.0-60000.service" ] || { echo "FAIL: remove deleted the unit"; fail=1; }

  : >"$log"
  PATH="$stubs:$PATH" DPKG_ROOT=$root sh "$source/packaging/postrm" purge ||
    { echo "FAIL: postrm purge exited with $?"; fail=1; }
  for gone in "$units/dolm-0.0.0.0-60000.service" "$units/multi-user.target.wants/dolm-0.0.0.0-60000.service" \
    "$root/var/log/dolm" "$root/var/cache/dolm"; do
    if [ -e "$gone" ] || [ -L "$gone" ]; then echo "FAIL: purge left $gone"; fail=1; fi
  done
  [ -f "$units/dolm-other.service" ] || { echo "FAIL: purge deleted another program's unit"; fail=1; }
  if [ $with_systemd = yes ] && ! grep -qxF "systemctl daemon-reload" "$log"; then
    echo "FAIL: purge did not reload systemd; it ran:"; cat "$log"; fail=1
  fi
done
[ $fail -eq 0 ] && echo "maintainer scripts: the scheduler reloads; services stop on remove, go on purge"
exit $fail
