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

# The end-to-end helpers for archives and manifests (make_archive,
# hive_keys); lib.sh's own host, fwmachine and fw, defined after this file
# is read, replace theirs.
. "$SWEEP_LIB/../e2e/lib.sh"
# A step that fails here is the caller's to report: sweep_prepare says the
# sweep cannot run.
die() { echo "sweep: $*" >&2; return 1; }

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
# What the sweeps' frame needs to know of a product beyond its paths: its
# long name (in messages), its uninstall entries' prefix, the scratch
# directory's drive and path, where product_enlarge puts its files, the
# patch a concurrent removal takes, and whether its files carry hidden or
# system attributes (the states then show them).
PRODUCT_LONGNAME='Acme Widget'
PRODUCT_KEY_PREFIX=AcmeWidget-
PRODUCT_TMP='C:\Temp'
PRODUCT_DATA_DIR=data
PRODUCT_CONCURRENT=KB400
PRODUCT_ATTRIBUTES=0
# The first faults that start a rollback, for the rollback sweep: label|rule.
PRODUCT_ROLLBACK_TRIGGERS='
failed extraction of gui-0|fopen:gui-0.bak@2+=13
failed save|fwrite:.manifest@1=28
interrupt|MoveFileExA@2=interrupt
'

# Files other programs hold during a removal: path and fwmachine hold options.
HELD_SHARED="$INSTALL\\bin\\core.dll"
HELD_IMAGE="$INSTALL\\plugins\\p3.dll"

# The patches and the components they use.
PRODUCT_PATCHES='
KB100 core=1
KB200 core=2 net=4
KB300 core=3 gui=2 net=4 tools=1
KB400 tools=2
'
# Each component's revisions in order, the last its current one: the
# revision, its RefCount (- for none) and its files as the manifest spells
# them.
PRODUCT_REVISIONS='
core  1 - bin\core.dll
core  2 - bin\core.dll bin\core.cfg
core  3 - Bin\Core.dll bin\core.cfg plugins\.\p3.dll
gui   2 - bin\gui.dll res\strings.txt
net   4 2 bin\net.dll
tools 1 - bin\tool.exe
tools 2 - bin\tool.exe
'
# The maintenance scripts: component, manifest section, script, the phase
# it notes, its arguments.
PRODUCT_SCRIPTS='
gui Uninstall     gui-uninstall.sh uninstall     "$INSTALLDIR"
gui PostUninstall gui-post.sh      postuninstall
'
# The files the backups hold: backup, path, first line.
PRODUCT_BACKUP_FILES='
core-0  bin/core.dll    core 0
core-0  bin/core.cfg    core settings 0
core-1  BIN/CORE.DLL    core 1
core-2  bin/core.dll    core 2
core-2  bin/core.cfg    core settings 2
gui-0   bin/gui.dll     gui 0
gui-0   res/strings.txt strings 0
net-0   bin/net.dll     net 0
tools-0 bin/tool.exe    tool 0
tools-1 bin/tool.exe    tool 1
'
# The backups: each made of its tree with these fwarc modes and paths.
PRODUCT_BACKUPS='
core-0  bin
core-1  --stored BIN
core-2  bin/core.dll --stored bin/core.cfg
gui-0   bin --stored res
net-0   bin
tools-0 bin
tools-1 --stored bin
'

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
    local src=$1 backup path text args status=0
    mkdir -p "$(host "$BACKUP")"
    while read -r backup path text; do
        [ -n "$backup" ] && put "$src/$backup" "$path" "$text"
    done <<<"$PRODUCT_BACKUP_FILES"
    while read -r backup args; do
        [ -n "$backup" ] || continue
        # shellcheck disable=SC2086 # the modes and paths are words
        archive "$backup" "$src/$backup" $args
        status=$?
    done <<<"$PRODUCT_BACKUPS"
    return "$status"
}

# archive NAME BASE ARGS...: BACKUP\NAME.bak of the paths under BASE.
archive() {
    local name=$1
    shift
    make_archive "$BACKUP\\$name.bak" "$@"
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
    {
        cat <<HIVE
Product
.LongName=Acme Widget
.InstallDir=$INSTALL
.BackupDir=$BACKUP
.InstallLog=$INSTALL_LOG
.ServiceName=$SERVICE
.LockName=$LOCK
HIVE
        product_patches_section
        product_components_section
    } | sed 's/$/\r/' >"$file"
}

product_patches_section() {
    local patch uses use
    echo Patches
    while read -r patch uses; do
        [ -n "$patch" ] || continue
        printf '.%s\n..AddRemoveKey=AcmeWidget-%s\n..Uses\n' "$patch" "$patch"
        for use in $uses; do
            echo "...$use"
        done
    done <<<"$PRODUCT_PATCHES"
}

product_components_section() {
    local component last="" revision refs line file number
    local -a files
    echo Components
    while read -r component revision refs line; do
        [ -n "$component" ] || continue
        read -ra files <<<"$line"
        if [ "$component" != "$last" ]; then
            [ -n "$last" ] && product_scripts_section "$last"
            last=$component
            printf '.%s\n..CurrentRevision=%s\n..Revisions\n' "$component" \
                "$(product_current_revision "$component")"
        fi
        echo "...$revision"
        [ "$refs" = - ] || echo "....RefCount=$refs"
        echo "....Files"
        number=0
        for file in "${files[@]}"; do
            number=$((number + 1))
            echo ".....$number=$file"
        done
    done <<<"$PRODUCT_REVISIONS"
    [ -z "$last" ] || product_scripts_section "$last"
}

# product_current_revision COMPONENT: its last revision in the table.
product_current_revision() {
    awk -v c="$1" '$1 == c { r = $2 } END { print r }' <<<"$PRODUCT_REVISIONS"
}

# product_scripts_section COMPONENT: its script sections, one script each.
product_scripts_section() {
    local component section script phase arguments
    while read -r component section script phase arguments; do
        [ "$component" = "$1" ] || continue
        echo "..$section"
        echo "...1=\$INSTALLDIR $SCRIPTS\\$script${arguments:+ $arguments}"
    done <<<"$PRODUCT_SCRIPTS"
}

product_registry() {
    local kb
    # Present on every Windows system; the reboot operations go there.
    "$FWMACHINE_BIN" reg set 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' \
        BootExecute REG_MULTI_SZ 'autocheck autochk *' >/dev/null || return 1
    for kb in $(awk '{ print $1 }' <<<"$PRODUCT_PATCHES"); do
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
    local component section script phase arguments
    while read -r component section script phase arguments; do
        [ -n "$component" ] && product_script "$script" "$phase"
    done <<<"$PRODUCT_SCRIPTS"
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

# product_data_check: the enlarged product's data files are core-2's.
product_data_check() {
    [ -d "$SWEEP_ROOT/src/core-2/data" ] && ! diff -rq "$SWEEP_ROOT/src/core-2/data" "$(host "$INSTALL")/data" >/dev/null &&
        echo "data files not as core-2 holds them"
    return 0
}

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
    hive_keys "$1" | grep = | grep -v '^/Components/core/Revisions/[23]/Files/d[0-9]*=' | LC_ALL=C sort
}
