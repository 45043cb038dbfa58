# The product every sweep removes a patch of, built once on a fresh machine
# and copied for each run. Sourced by lib.sh.
#
#   patch   uses
#   KB100   core=1
#   KB200   core=2 net=4
#   KB300   core=3 gui=2 net=4 tools=1      <- the patch the sweeps remove
#   KB400   tools=2
#
#   core   current 3, revisions 1 2 3; backups core-0 (bzip2), core-1
#          (stored), core-2 (bzip2 and stored): 3 -> 2 restores all three in
#          turn over bin\core.dll, which another program holds with read
#          sharing only; bin\core.cfg is read-only; plugins\p3.dll is mapped
#          as an image (it can be renamed, not deleted); revision 3 spells
#          the held file Bin\Core.dll and plugins\.\p3.dll, core-1 names
#          BIN/CORE.DLL, as Windows paths may
#   gui    current 2, its only revision: the last patch of the component,
#          so its Uninstall and PostUninstall scripts run and gui-0 is restored
#   net    revision 4 shared by KB200 and KB300 (RefCount 2)
#   tools  current 2; KB300's revision 1 is inactive, its backup is dropped
#
# Every file of the product carries one fixed old time stamp, so that a
# rollback that rewrites a file instead of putting it back shows.

INSTALL='C:\Program Files\Acme\Widget'
BACKUP='C:\Acme\Backup'
MANIFEST_DIR='C:\Acme\Manifest'
MANIFEST='C:\Acme\Manifest\.manifest.hive'
INSTALL_LOG='C:\Acme\patch.log'
SCRIPTS='C:\Acme\Scripts'
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
SERVICE=WidgetSvc
LOCK=WidgetLock
PATCH=KB300
STAMP='2021-03-04 05:06:07'

# Files other programs hold during a removal: path and fwmachine hold options.
HELD_SHARED="$INSTALL\\bin\\core.dll"
HELD_IMAGE="$INSTALL\\plugins\\p3.dll"

put() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\r\n' "$3" >"$1/$2"
}

product_install_tree() {
    local dir=$1
    put "$dir" bin/core.dll "core 3"
    put "$dir" bin/core.cfg "core settings 3"
    put "$dir" plugins/p3.dll "plugin of core 3"
    put "$dir" bin/gui.dll "gui 2"
    put "$dir" res/strings.txt "strings 2"
    put "$dir" bin/net.dll "net 4"
    put "$dir" bin/tool.exe "tool 2"
    put "$dir" readme.txt "Acme Widget"
    mkdir -p "$dir/InstallORV"
}

# product_archives SRC: the backups, made from trees under SRC.
product_archives() {
    local src=$1 backup
    backup=$(host "$BACKUP")
    mkdir -p "$backup"
    put "$src/core-0" bin/core.dll "core 0"
    put "$src/core-0" bin/core.cfg "core settings 0"
    put "$src/core-1" BIN/CORE.DLL "core 1"
    put "$src/core-2" bin/core.dll "core 2"
    put "$src/core-2" bin/core.cfg "core settings 2"
    put "$src/gui-0" bin/gui.dll "gui 0"
    put "$src/gui-0" res/strings.txt "strings 0"
    put "$src/net-0" bin/net.dll "net 0"
    put "$src/tools-0" bin/tool.exe "tool 0"
    put "$src/tools-1" bin/tool.exe "tool 1"
    archive core-0 "$src/core-0" bin
    archive core-1 "$src/core-1" --stored BIN
    archive core-2 "$src/core-2" bin/core.dll --stored bin/core.cfg
    archive gui-0 "$src/gui-0" bin --stored res
    archive net-0 "$src/net-0" bin
    archive tools-0 "$src/tools-0" bin
    archive tools-1 "$src/tools-1" --stored bin
}

# archive NAME BASE ARGS...: BACKUP\NAME.bak of the paths under BASE.
archive() {
    local name=$1 base=$2 arg args=()
    shift 2
    for arg in "$@"; do
        case "$arg" in --*) args+=("$arg") ;; *) args+=("$base/$arg") ;; esac
    done
    "$FWARC_BIN" create "$(host "$BACKUP")/$name.bak" --base "$base" "${args[@]}" >/dev/null
}

# A maintenance script that notes its phase in the script log, outside
# everything the sweep compares (a script's own writes are not journalled).
product_script() {
    local name=$1 phase=$2 dir
    dir=$(host "$SCRIPTS")
    mkdir -p "$dir"
    cat >"$dir/$name" <<SCRIPT
#!/bin/bash
echo "$phase" >>"\$(dirname "\$0")/../scripts.log"
SCRIPT
    chmod +x "$dir/$name"
}

product_manifest() {
    local file
    file=$(host "$MANIFEST")
    mkdir -p "$(dirname "$file")"
    sed 's/$/\r/' >"$file" <<HIVE
Product
.LongName=Acme Widget
.InstallDir=$INSTALL
.BackupDir=$BACKUP
.InstallLog=$INSTALL_LOG
.ServiceName=$SERVICE
.LockName=$LOCK
Patches
.KB100
..AddRemoveKey=AcmeWidget-KB100
..Uses
...core=1
.KB200
..AddRemoveKey=AcmeWidget-KB200
..Uses
...core=2
...net=4
.KB300
..AddRemoveKey=AcmeWidget-KB300
..Uses
...core=3
...gui=2
...net=4
...tools=1
.KB400
..AddRemoveKey=AcmeWidget-KB400
..Uses
...tools=2
Components
.core
..CurrentRevision=3
..Revisions
...1
....Files
.....1=bin\core.dll
...2
....Files
.....1=bin\core.dll
.....2=bin\core.cfg
...3
....Files
.....1=Bin\Core.dll
.....2=bin\core.cfg
.....3=plugins\.\p3.dll
.gui
..CurrentRevision=2
..Revisions
...2
....Files
.....1=bin\gui.dll
.....2=res\strings.txt
..Uninstall
...1=\$INSTALLDIR $SCRIPTS\gui-uninstall.sh "\$INSTALLDIR"
..PostUninstall
...1=\$INSTALLDIR $SCRIPTS\gui-post.sh
.net
..CurrentRevision=4
..Revisions
...4
....RefCount=2
....Files
.....1=bin\net.dll
.tools
..CurrentRevision=2
..Revisions
...1
....Files
.....1=bin\tool.exe
...2
....Files
.....1=bin\tool.exe
HIVE
}

product_registry() {
    local kb
    # Present on every Windows system; the reboot operations go there.
    "$FWMACHINE_BIN" reg set 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' \
        BootExecute REG_MULTI_SZ 'autocheck autochk *' >/dev/null || return 1
    for kb in KB100 KB200 KB300 KB400; do
        "$FWMACHINE_BIN" reg set "$UNINSTALL_KEY\\AcmeWidget-$kb" DisplayName REG_SZ \
            "Acme Widget update $kb" >/dev/null || return 1
    done
    "$FWMACHINE_BIN" reg set "$UNINSTALL_KEY\\AcmeWidget" UninstallString REG_SZ \
        "$INSTALL\\uninstall.exe /S" >/dev/null || return 1
    "$FWMACHINE_BIN" service create "$SERVICE" \
        "\"$FWMACHINE_BIN\" product --service $SERVICE --lock $LOCK" >/dev/null
}

# product_build SRC: the whole product on the machine FIXWRIGHT_MACHINE,
# its service registered but not started (a copy of the machine starts it).
product_build() {
    local src=$1 install
    install=$(host "$INSTALL")
    product_install_tree "$install"
    product_archives "$src" || return 1
    product_script gui-uninstall.sh uninstall
    product_script gui-post.sh postuninstall
    product_manifest
    product_registry || return 1
    chmod a-w "$install/bin/core.cfg"
    find "$install" "$(host "$BACKUP")" "$(host "$MANIFEST_DIR")" -exec touch -h -d "$STAMP" {} +
}

# product_enlarge SRC FILES SIZE: revision 3 of core installs FILES more files
# of SIZE bytes of noise, which core-2 restores (bzip2), so that a removal
# takes long enough to be cut at many moments.
product_enlarge() {
    local src=$1 files=$2 size=$3 install i section=""
    install=$(host "$INSTALL")
    mkdir -p "$src/core-2/data" "$install/data"
    for i in $(seq "$files"); do
        head -c "$size" /dev/urandom >"$src/core-2/data/d$i.bin"
        head -c "$size" /dev/urandom >"$install/data/d$i.bin"
        section+=".....d$i=data\\d$i.bin"$'\r\n'
    done
    archive core-2 "$src/core-2" bin/core.dll --stored bin/core.cfg --bzip2 data
    awk -v extra="$section" '{ print } /^\.\.\.\.\.3=plugins\\\.\\p3\.dll\r?$/ { printf "%s", extra }' \
        "$(host "$MANIFEST")" >"$src/manifest" && cat "$src/manifest" >"$(host "$MANIFEST")"
    find "$install" "$(host "$BACKUP")" "$(host "$MANIFEST_DIR")" -exec touch -h -d "$STAMP" {} +
}

# ---- what a fault-free removal of KB300 must leave -------------------------

# The install and backup directories once KB300 is removed and the machine
# rebooted, as "section path [first line]" (files) and "section path/".
product_expected_after() {
    cat <<'END'
install ./InstallORV/
install ./bin/
install ./bin/core.cfg [core settings 2]
install ./bin/core.dll [core 2]
install ./bin/gui.dll [gui 0]
install ./bin/net.dll [net 4]
install ./bin/tool.exe [tool 2]
install ./plugins/
install ./readme.txt [Acme Widget]
install ./res/
install ./res/strings.txt [strings 0]
backup ./core-0.bak
backup ./core-1.bak
backup ./net-0.bak
backup ./tools-0.bak
manifest ./.manifest.hive
END
}

# The manifest's Values once KB300 is removed, as /path=value lines.
product_expected_manifest() {
    LC_ALL=C sort <<END
/Product/LongName=Acme Widget
/Product/InstallDir=$INSTALL
/Product/BackupDir=$BACKUP
/Product/InstallLog=$INSTALL_LOG
/Product/ServiceName=$SERVICE
/Product/LockName=$LOCK
/Patches/KB100/AddRemoveKey=AcmeWidget-KB100
/Patches/KB100/Uses/core=1
/Patches/KB200/AddRemoveKey=AcmeWidget-KB200
/Patches/KB200/Uses/core=2
/Patches/KB200/Uses/net=4
/Patches/KB400/AddRemoveKey=AcmeWidget-KB400
/Patches/KB400/Uses/tools=2
/Components/core/CurrentRevision=2
/Components/core/Revisions/1/Files/1=bin\\core.dll
/Components/core/Revisions/2/Files/1=bin\\core.dll
/Components/core/Revisions/2/Files/2=bin\\core.cfg
/Components/net/CurrentRevision=4
/Components/net/Revisions/4/RefCount=1
/Components/net/Revisions/4/Files/1=bin\\net.dll
/Components/tools/CurrentRevision=2
/Components/tools/Revisions/2/Files/1=bin\\tool.exe
END
}

# manifest_values FILE: every Value of a manifest as /path=value, sorted.
manifest_values() {
    awk '
        { sub(/\r$/, "") }
        {
            depth = 0
            while (substr($0, depth + 1, 1) == ".") depth++
            body = substr($0, depth + 1)
            if (body == "") next
            eq = index(body, "=")
            path = ""
            for (i = 0; i < depth; i++) path = path "/" stack[i]
            if (eq) print path "/" body
            else stack[depth] = body
        }' "$1" | grep -v '^/Components/core/Revisions/[23]/Files/d[0-9]*=' | LC_ALL=C sort
}
