#!/usr/bin/env bash
# The dolm package's scripts make a running CUPS scheduler reload its MIME types when the
# package is configured and when it is removed: SIGHUP through systemd where systemd runs, the
# init script's force-reload elsewhere. The scripts run against stand-ins of the system's
# commands, which only record their arguments; nothing on the machine changes.
# Usage: maintainer_scripts_test.sh SOURCE_DIR
set -euo pipefail
source=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
log=$stubs/calls
for command in systemctl invoke-rc.d systemd-sysusers systemd-tmpfiles getent useradd install; do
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
[ $fail -eq 0 ] && echo "maintainer scripts: the scheduler reloads on configure and remove"
exit $fail
