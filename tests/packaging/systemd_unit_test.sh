#!/usr/bin/env bash
# The dolm package's print service under a real systemd: a minimal Debian 12 root with systemd
# and CUPS (built once with mmdebstrap, kept under build/container) boots as a container with
# systemd-nspawn, on a network of its own. Inside it the package is installed with dpkg, a
# service is made with "dolm -install" and started with "dolm -start"; the test checks that it
# runs as the dolm user under the confined unit (no capabilities, a system-call filter, its
# folders made by systemd and owned by that user), serves real clients that print through the
# container's CUPS, comes back after a crash, rates 2.0 or less in systemd-analyze security as
# it runs, restarts on the new program when the package is upgraded, stops with "dolm -stop",
# and that removing the package stops and disables it and purging it deletes its unit.
# Usage: systemd_unit_test.sh BUILD_DIR SOURCE_DIR
# Exit 77 (a skip) only when the machine cannot run a container at all: not root, or no
# namespaces.
set -euo pipefail
build=$1 source=$2
start=$SECONDS

if [ "$(id -u)" -ne 0 ] || ! unshare --mount --pid --uts --ipc --net --fork true 2>/dev/null; then
  echo "systemd: not run: this machine cannot run a container (it needs root and mount, PID, UTS, IPC and network namespaces)"
  exit 77
fi
for tool in mmdebstrap systemd-nspawn nsenter; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing (scripts/setup.sh installs it)"; exit 1; }
done

work=$(mktemp -d)
nspawn_pid=
stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  # systemd-nspawn shuts a booted container down on SIGTERM.
  kill -TERM "$nspawn_pid" 2>/dev/null || true
  for _ in $(seq 150); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
  kill -KILL "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=
}
trap 'stop_container; rm -rf "$work"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...: the command must succeed; its output shows if not
  local what=$1; shift
  if ! "$@" >"$work/out" 2>&1; then cat "$work/out"; echo "FAIL: $what"; fail=1; fi
}
wait_for() {  # wait_for SECONDS COMMAND...: until the command succeeds, at most SECONDS
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

mkdir -p "$work/share"
cpack --config "$build/CPackConfig.cmake" -B "$work/cpack" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }
cp "$work"/cpack/dolm_*.deb "$work/share/dolm.deb"

# The root: systemd, CUPS (a scheduler and lpadmin) and what the package depends on, so dpkg
# installs it inside without a network. Named by its package list, so a new dependency makes a
# new root; built into a temporary folder and renamed, under a lock.
packages=(systemd systemd-sysv dbus cups-daemon cups-client)
for dependency in $(dpkg-deb -f "$work/share/dolm.deb" Depends | tr ',' '\n' | sed 's/|.*//; s/(.*)//'); do
  packages+=("$dependency")
done
suite=bookworm mirror=http://deb.debian.org/debian
key=$(printf '%s\n' "$suite" "$mirror" "${packages[@]}" | sort | sha256sum | cut -c1-16)
cache=$source/build/container
root=$cache/$suite-$key
mkdir -p "$cache"
exec 9>"$cache/lock"
flock 9
if [ ! -d "$root" ]; then
  built=$SECONDS
  rm -rf "$root.new"
  if ! mmdebstrap --variant=minbase --aptopt='Acquire::Retries "3"' \
         --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$root.new" "$mirror" \
         >"$work/mmdebstrap.log" 2>&1; then
    tail -n 30 "$work/mmdebstrap.log"; rm -rf "$root.new"
    echo "FAIL: mmdebstrap could not build the root"; exit 1
  fi
  mv "$root.new" "$root"
  # Roots of other package lists are not used again.
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -path "$root" -exec rm -rf {} +
  echo "systemd: root built in $((SECONDS - built)) s ($(du -sh "$root" | cut -f1)) at $root"
fi
flock -u 9

# The root stays as it is: the container writes to a tmpfs laid over it. A network of its own
# (loopback only) keeps its CUPS and the service's port off the machine's.
machine=dolm-test-$$
boot=$SECONDS
systemd-nspawn --quiet --directory="$root" --volatile=overlay --machine="$machine" \
  --register=no --keep-unit --private-network --link-journal=no --resolv-conf=off \
  --timezone=off --bind-ro="$work/share:/mnt/test" --console=pipe --boot \
  </dev/null >"$work/boot.log" 2>&1 &
nspawn_pid=$!
leader=
for _ in $(seq 150); do
  leader=$(pgrep -P "$nspawn_pid" -x systemd || true)
  [ -n "$leader" ] && break
  kill -0 "$nspawn_pid" 2>/dev/null || break
  sleep 0.2
done
if [ -z "$leader" ]; then
  cat "$work/boot.log"; echo "FAIL: systemd-nspawn started no systemd"; exit 1
fi
inside() {  # inside COMMAND...: runs the command in the container, as root
  nsenter --target "$leader" --mount --uts --ipc --net --pid --root --wd -- \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
booted() {  # the boot has finished (is-system-running fails until systemd answers)
  inside systemctl is-system-running --wait >"$work/state" 2>&1 || true
  grep -qx 'running\|degraded' "$work/state"
}
if ! wait_for 120 booted; then
  cat "$work/boot.log" "$work/state" 2>/dev/null
  echo "FAIL: the container's systemd did not finish booting"; exit 1
fi
if grep -qx degraded "$work/state"; then
  echo "systemd: the container booted degraded:"; inside systemctl --failed --no-pager || true
fi
echo "systemd: container booted in $((SECONDS - boot)) s"

port=60100
endpoint=127.0.0.1:$port
unit=dolm-127.0.0.1-$port.service
units=/etc/systemd/system
show() { inside systemctl show --property="$1" --value "$2"; }
# A raw queue printing into /dev/null: what reaches it is a finished job, owned by its user.
check "the container's CUPS takes a queue" inside lpadmin -p office -E -v file:///dev/null

check "the package installs" inside dpkg -i /mnt/test/dolm.deb
check "the package makes the service's user" inside getent passwd dolm
check "-install makes the service" inside dolm -install "$endpoint"
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = enabled ] || { echo "FAIL: -install does not enable $unit"; fail=1; }
check "-start starts the service" inside dolm -start "$endpoint"
[ "$(inside systemctl is-active "$unit")" = active ] || { echo "FAIL: the service is not active after -start"; fail=1; }
out=$(inside dolm -start "$endpoint" 2>&1) && { echo "FAIL: a second -start succeeds"; fail=1; }
[ "$out" = "StartService failed (1056): An instance of the service is already running." ] ||
  { echo "FAIL: a second -start: $out"; fail=1; }

# The running server, as the kernel sees it: the service's user, no capabilities, no way to
# gain privileges, the system-call filter in force.
pid=$(show MainPID "$unit")
uid=$(inside id -u dolm)
inside cat "/proc/$pid/status" >"$work/status" || echo "FAIL: no process $pid"
for line in "Uid:	$uid	$uid	$uid	$uid" "CapEff:	0000000000000000" \
            "CapBnd:	0000000000000000" "NoNewPrivs:	1" "Seccomp:	2"; do
  check "the server's status has '$line'" grep -qx "$line" "$work/status"
done
for folder in /var/log/dolm /var/cache/dolm; do
  [ "$(inside stat -c '%U:%G %A' "$folder")" = "dolm:dolm drwxr-x---" ] ||
    { echo "FAIL: $folder: $(inside stat -c '%U:%G %A' "$folder")"; fail=1; }
done

# Served: the printers list, a raw job and a print with a background (whose image the server
# keeps in its cache), each through CUPS's socket, as the service's user.
log=/var/log/dolm/dolm-127.0.0.1-$port.log
out=$(inside dolm -info -h "$endpoint" 2>&1) || { echo "FAIL: -info: $out"; fail=1; }
check "the server lists the container's queue" grep -qx '  office' <<<"$out"
examples=/usr/share/doc/dolm/examples
check "a raw job through the server" inside dolm -raw office -h "$endpoint" -f "$examples/report.prn"
check "a print with a background through the server" inside env DOLM_PAPER=a4 \
  dolm -prn office -h "$endpoint" -bg "$examples/letterhead.bmp" -f "$examples/report.prn" -fit auto
jobs_done() { [ "$(inside lpstat -W completed -o office | awk '$2 == "dolm"' | wc -l)" -eq 2 ]; }
wait_for 60 jobs_done || { inside lpstat -W all -o office; echo "FAIL: CUPS did not finish two jobs of user dolm"; fail=1; }
entries=$(inside find /var/cache/dolm -type f -name 'e-*' ! -name '*.key' -user dolm)
[ -n "$entries" ] || { inside ls -laR /var/cache/dolm; echo "FAIL: no cache entry of user dolm"; fail=1; }
[ "$(inside stat -c '%U %a' "$log")" = "dolm 600" ] || { echo "FAIL: the log: $(inside stat -c '%U %a' "$log" 2>&1)"; fail=1; }
check "the log has the start" inside grep -q ' Servizio avviato$' "$log"
check "the log has the client" inside grep -q ' Connesso: 127.0.0.1$' "$log"

# The live unit's rating.
inside systemd-analyze security --no-pager "$unit" >"$work/security" 2>&1 || true
score=$(sed -n 's/^→ Overall exposure level for .*: \([0-9.]*\) .*/\1/p' "$work/security")
if [ -z "$score" ] || ! awk -v s="$score" 'BEGIN { exit !(s <= 2.0) }'; then
  tail -n 5 "$work/security"; echo "FAIL: systemd-analyze security rates the running unit '$score'"; fail=1
fi

# A server that dies is started again (Restart=on-failure) and serves.
check "the server is killed" inside systemctl kill --signal=KILL "$unit"
restarted() { [ "$(show NRestarts "$unit")" = 1 ] && [ "$(inside systemctl is-active "$unit")" = active ]; }
wait_for 30 restarted || { echo "FAIL: the killed server was not started again"; fail=1; }
check "the started-again server serves" inside dolm -info -h "$endpoint"

# An upgrade (the same package again) restarts the running server on the new program.
before=$(show MainPID "$unit")
check "the package installs again" inside dpkg -i /mnt/test/dolm.deb
upgraded=$(show MainPID "$unit")
[ "$upgraded" != "$before" ] && [ "$upgraded" != 0 ] || { echo "FAIL: an upgrade leaves the old server running"; fail=1; }
[ "$(inside readlink "/proc/$upgraded/exe")" = /usr/bin/dolm ] ||
  { echo "FAIL: after the upgrade the server runs $(inside readlink "/proc/$upgraded/exe")"; fail=1; }

# -stop stops it; -remove stops, disables and deletes another.
closed() { ! inside bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
check "-stop" inside dolm -stop "$endpoint"
[ "$(inside systemctl is-active "$unit")" = inactive ] || { echo "FAIL: the service is not inactive after -stop"; fail=1; }
check "-stop closes the port" closed $port
check "-install of a second service" inside dolm -install 127.0.0.1:60101
check "-start of the second service" inside dolm -start 127.0.0.1:60101
check "-remove" inside dolm -remove 127.0.0.1:60101
[ "$(show LoadState dolm-127.0.0.1-60101.service)" = not-found ] || { echo "FAIL: -remove leaves its unit to systemd"; fail=1; }
check "-remove stops the server" closed 60101

# The package's removal stops and disables a running service and keeps its unit; purging
# deletes the unit, which systemd then forgets, and the folders.
check "-start again" inside dolm -start "$endpoint"
check "dpkg -r" inside dpkg -r dolm
[ "$(inside systemctl is-active "$unit")" = inactive ] || { echo "FAIL: removing the package leaves the service running"; fail=1; }
[ "$(inside systemctl is-enabled "$unit" 2>&1)" = disabled ] || { echo "FAIL: removing the package leaves the service enabled"; fail=1; }
check "removing the package closes the port" closed $port
check "removing the package keeps the unit" inside test -f "$units/$unit"
check "dpkg -P" inside dpkg -P dolm
check "purging deletes the unit" inside test ! -e "$units/$unit"
[ "$(show LoadState "$unit")" = not-found ] || { echo "FAIL: systemd still knows $unit after the purge"; fail=1; }
check "purging deletes the folders" inside test ! -e /var/log/dolm -a ! -e /var/cache/dolm

if [ $fail -ne 0 ]; then
  echo "--- the container's journal for dolm:"
  inside journalctl --no-pager -o short-precise -u 'dolm-*' | tail -n 40 || true
fi
stop_container
[ $fail -eq 0 ] && echo "systemd: the installed service ran, served, stopped and went with its package, in $((SECONDS - start)) s"
exit $fail
