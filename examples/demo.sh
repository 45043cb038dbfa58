#!/usr/bin/env bash
# The Acme Widget demo: builds a patched product on a fresh simulated
# Windows machine, lists its patches, removes one, shows what changed, then
# removes the rest.
#
#   examples/demo.sh [BUILD_DIR]      (default: build/native, built if missing)
#
# The machine lives in a fresh directory under $TMPDIR (or /tmp); it is
# kept afterwards so you can look around (the script prints where).
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(dirname "$HERE")
BUILD=${1:-$REPO/build/native}

# Every program the demo runs is built (or brought up to date) first, so
# that none is missing or older than the source.
echo "== building fixwright, fwarc, fwmachine and fwcheck in $BUILD"
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
    cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$BUILD" --target fixwright fwarc fwmachine fwcheck -j "$(nproc 2>/dev/null || echo 2)" >/dev/null
BUILD=$(cd "$BUILD" && pwd)
FIXWRIGHT="$BUILD/src/cli/fixwright"
FWARC="$BUILD/tools/fwarc/fwarc"
FWMACHINE="$BUILD/tools/fwmachine/fwmachine"
FWCHECK="$BUILD/tools/fwcheck/fwcheck"

DEMO=$(mktemp -d "${TMPDIR:-/tmp}/acme-demo.XXXXXX")
export FIXWRIGHT_MACHINE="$DEMO/machine"
export TMP="$DEMO/tmp" # the scratch directory goes here
mkdir -p "$TMP" "$DEMO/src"
cd "$DEMO"

HOLDER=""
FEEDER=""
cleanup() {
    [ -n "$FEEDER" ] && kill "$FEEDER" 2>/dev/null || true
    [ -n "$HOLDER" ] && kill "$HOLDER" 2>/dev/null || true
    "$FWMACHINE" service stop AcmeWidget >/dev/null 2>&1 || true
}
trap cleanup EXIT

say() { printf '\n== %s\n' "$*"; }
# host PATH: where a Windows path of the simulated machine is on this host.
host() {
    local path=$1 drive rest
    drive=${path:0:1}
    rest=${path:2}
    printf '%s/dosdevices/%s:%s\n' "$FIXWRIGHT_MACHINE" "${drive,,}" "${rest//\\//}"
}
put() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}
# archive NAME SRCDIR ARGS...: a backup archive in the backup directory.
archive() {
    local name=$1 base=$2 arg args=()
    shift 2
    for arg in "$@"; do
        case "$arg" in --*) args+=("$arg") ;; *) args+=("$base/$arg") ;; esac
    done
    "$FWARC" create "$BACKUP_HOST/$name" --base "$base" "${args[@]}"
}

INSTALL='C:\Program Files\Acme\Widget'
MANIFEST='C:\Program Files\Acme\.manifest.hive'
INSTALL_HOST=$(host "$INSTALL")
BACKUP_HOST=$(host 'C:\Program Files\Acme\Backup')
SCRIPTS_HOST=$(host 'C:\Program Files\Acme\Scripts')
UNINSTALL='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'

say "a simulated Windows machine in $FIXWRIGHT_MACHINE"
"$FWMACHINE" reg set "$UNINSTALL\\AcmeWidget" UninstallString REG_SZ "$INSTALL\\uninstall.exe"
for kb in KB1001 KB1002 KB1003; do
    "$FWMACHINE" reg set "$UNINSTALL\\AcmeWidget-$kb" DisplayName REG_SZ "Acme Widget update $kb"
done

say "the installed product, as three patches left it"
put "$INSTALL_HOST" bin/core.dll "core revision 2"
put "$INSTALL_HOST" bin/core.cfg "core settings 2"
put "$INSTALL_HOST" bin/gui.dll "gui revision 1"
put "$INSTALL_HOST" res/strings.txt "strings of revision 1"
put "$INSTALL_HOST" bin/net.dll "net revision 1"
put "$INSTALL_HOST" README.txt "Acme Widget 3.0"
mkdir -p "$INSTALL_HOST/InstallORV" # the locked-file log goes here
cp "$HERE/acme/.manifest.hive" "$(host "$MANIFEST")"
(cd "$INSTALL_HOST" && find . -type f | sort)

say "backups of the older revisions (bzip2 and stored members)"
mkdir -p "$BACKUP_HOST"
put "$DEMO/src/core-0" bin/core.dll "core as shipped"
put "$DEMO/src/core-1" bin/core.dll "core revision 1"
put "$DEMO/src/gui-0" bin/gui.dll "gui as shipped"
put "$DEMO/src/gui-0" res/strings.txt "strings as shipped"
put "$DEMO/src/net-0" bin/net.dll "net as shipped"
archive core-0.bak "$DEMO/src/core-0" bin
archive core-1.bak "$DEMO/src/core-1" --stored bin
archive gui-0.bak "$DEMO/src/gui-0" bin --stored res
archive net-0.bak "$DEMO/src/net-0" bin
for bak in "$BACKUP_HOST"/*.bak; do
    echo "$(basename "$bak"):"
    "$FWARC" list "$bak" | sed 's/^/    /'
done

say "maintenance scripts of the gui component (plain shell scripts)"
mkdir -p "$SCRIPTS_HOST"
cat >"$SCRIPTS_HOST/gui-uninstall.sh" <<'SCRIPT'
#!/bin/bash
echo "   [gui-uninstall] unregistering the gui from $1 (working directory $PWD)"
SCRIPT
cat >"$SCRIPTS_HOST/gui-postuninstall.sh" <<'SCRIPT'
#!/bin/bash
echo "   [gui-postuninstall] cleaning up; scratch directory $1"
SCRIPT
chmod +x "$SCRIPTS_HOST"/*.sh
ls "$SCRIPTS_HOST"

say "the product runs as the service AcmeWidget, with its lock event"
"$FWMACHINE" service create AcmeWidget "\"$FWMACHINE\" product --service AcmeWidget --lock AcmeWidgetLock"
"$FWMACHINE" service start AcmeWidget
for _ in $(seq 100); do
    [ "$("$FWMACHINE" service status AcmeWidget)" = running ] && break
    sleep 0.05
done
echo "AcmeWidget: $("$FWMACHINE" service status AcmeWidget)"

say "another program keeps bin\\core.dll open (read sharing only)"
# The holder keeps the file until its standard input closes: a FIFO that a
# sleeping process keeps open (ending the sleeper lets the file go).
mkfifo "$DEMO/hold.in"
"$FWMACHINE" hold --share=r "$INSTALL\\bin\\core.dll" <"$DEMO/hold.in" >"$DEMO/hold.out" 2>&1 &
HOLDER=$!
sleep 3600 >"$DEMO/hold.in" &
FEEDER=$!
for _ in $(seq 100); do
    grep -q held "$DEMO/hold.out" 2>/dev/null && break
    sleep 0.05
done
cat "$DEMO/hold.out"

say "fixwright -m \"$MANIFEST\"   (list the patches)"
"$FIXWRIGHT" -m "$MANIFEST"

say "fwcheck -m \"$MANIFEST\" -r KB1003   (what the removal will do, changing nothing)"
"$FWCHECK" -m "$MANIFEST" -r KB1003 || echo "exit code $?"

cp -a "$INSTALL_HOST" "$DEMO/install.before"
cp -a "$BACKUP_HOST" "$DEMO/backup.before"
say "fixwright -m \"$MANIFEST\" -r KB1003   (remove one patch)"
"$FIXWRIGHT" -m "$MANIFEST" -r KB1003 || echo "exit code $?"

say "what changed in the install directory"
diff -r "$DEMO/install.before" "$INSTALL_HOST" || true
say "what changed in the backup directory"
diff -r "$DEMO/backup.before" "$BACKUP_HOST" || true
say "the install log (C:\\Program Files\\Acme\\patch.log)"
sed 's/\r$//' "$(host 'C:\Program Files\Acme\patch.log')"

cp -a "$INSTALL_HOST" "$DEMO/install.middle"
say "fixwright -m \"$MANIFEST\" -R \"*\"   (remove every other patch)"
"$FIXWRIGHT" -m "$MANIFEST" -R "*" || echo "exit code $?"

say "what changed in the install directory"
diff -r "$DEMO/install.middle" "$INSTALL_HOST" || true
say "files in use, replaced at the next reboot: fwmachine pending"
"$FWMACHINE" pending
if [ -f "$INSTALL_HOST/InstallORV/locked.log" ]; then
    say "InstallORV\\locked.log"
    sed 's/\r$//' "$INSTALL_HOST/InstallORV/locked.log"
fi
say "the uninstall entries left"
"$FWMACHINE" reg list "$UNINSTALL"
say "AcmeWidget: $("$FWMACHINE" service status AcmeWidget)"

kill "$FEEDER"
wait "$HOLDER" 2>/dev/null || true
HOLDER=""
FEEDER=""
say "after a reboot: fwmachine reboot"
"$FWMACHINE" reboot
(cd "$INSTALL_HOST" && find . -type f | sort | while read -r f; do printf '%-22s %s\n' "$f" "$(head -n1 "$f" | tr -d '\r')"; done)
say "done; the machine is kept in $DEMO"
