# The Acme Widget product used by most scenarios: four patches over four
# components, backups, scripts, uninstall entries and (optionally) a running
# service. Sourced after lib.sh.
#
#   patch   uses                 (created in this order; walk order is
#   KB100   core=1                KB100, KB400, KB300, KB200)
#   KB200   core=2 ui=2
#   KB300   core=2 net=4
#   KB400   core=3 tools=1
#
#   core   current 3; revisions 1, 2 (RefCount 2), 3; backups core-0..2
#   ui     current 2; only revision 2; backup ui-0 (stored); scripts
#   net    current 4; only revision 4; backup net-0
#   tools  current 1; only revision 1; backup tools-0

INSTALL='C:\Program Files\Acme\Widget'
BACKUP='C:\Acme\Backup'
MANIFEST='C:\Acme\Manifest\.manifest.hive'
INSTALL_LOG='C:\Acme\patch.log'
SCRIPTS='C:\Acme\Scripts'
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
SRC="$E2E_ROOT/src"
SCRIPT_LOG="$E2E_ROOT/scripts.log"

# put HOSTDIR RELPATH TEXT: one file holding TEXT and a line end.
put() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}

# The install directory as the four patches left it.
product_install_tree() {
    local dir=$1
    put "$dir" core.dll core3
    put "$dir" extra.dat extra3
    put "$dir" plugins/p3.dll p3
    put "$dir" ui.dll ui2
    put "$dir" lang/en.txt en2
    put "$dir" net.dll net4
    put "$dir" tool.exe tool1
    put "$dir" readme.txt "Acme Widget"
}

# The trees the backups hold.
product_backup_sources() {
    put "$SRC/core-0" core.dll core0
    put "$SRC/core-1" core.dll core1
    put "$SRC/core-2" core.dll core2
    put "$SRC/core-2" extra.dat extra2
    put "$SRC/ui-0" ui.dll ui0
    put "$SRC/net-0" net.dll net0
    put "$SRC/net-0" bin/net.cfg cfg0
    put "$SRC/tools-0" tool.exe tool0
}

# A script that records its phase and whether the component's file is
# still installed when it runs.
product_script() {
    local name=$1 phase=$2 file=$3
    mkdir -p "$(host "$SCRIPTS")"
    cat >"$(host "$SCRIPTS")/$name" <<SCRIPT
#!/bin/bash
if [ -e "$file" ]; then state=present; else state=absent; fi
echo "$phase \$state \$*" >>"$SCRIPT_LOG"
SCRIPT
    chmod +x "$(host "$SCRIPTS")/$name"
}

product_manifest() {
    local extra=${1:-}
    mkdir -p "$(dirname "$(host "$MANIFEST")")"
    cat >"$(host "$MANIFEST")" <<HIVE
Product
.LongName=Acme Widget
.InstallDir=$INSTALL
.BackupDir=$BACKUP
.InstallLog=$INSTALL_LOG
$extra
Patches
.KB100
..AddRemoveKey=KB100
..Uses
...core=1
.KB200
..AddRemoveKey=KB200
..Uses
...core=2
...ui=2
.KB300
..AddRemoveKey=KB300
..Uses
...core=2
...net=4
.KB400
..AddRemoveKey=KB400
..Uses
...core=3
...tools=1
Components
.core
..CurrentRevision=3
..Revisions
...1
....Files
.....1=core.dll
...2
....RefCount=2
....Files
.....1=core.dll
.....2=extra.dat
...3
....Files
.....1=core.dll
.....2=extra.dat
.....3=plugins\p3.dll
.ui
..CurrentRevision=2
..Revisions
...2
....Files
.....1=ui.dll
.....2=lang\en.txt
..Uninstall
...1=\$INSTALLDIR $SCRIPTS\ui-uninstall.sh "\$INSTALLDIR"
..PostUninstall
...1=\$INSTALLDIR $SCRIPTS\ui-post.sh
.net
..CurrentRevision=4
..Revisions
...4
....Files
.....1=net.dll
.tools
..CurrentRevision=1
..Revisions
...1
....Files
.....1=tool.exe
HIVE
}

# product_build [--service|--app]: the whole product on the machine. With
# --service the manifest names WidgetSvc / WidgetLock and the stand-in
# product runs as that service; with --app the names are there and the
# service is registered, but nothing runs (the scenario starts what it needs).
product_build() {
    local service_lines=""
    if [ -n "${1:-}" ]; then
        service_lines=$'.ServiceName=WidgetSvc\n.LockName=WidgetLock'
    fi
    product_install_tree "$(host "$INSTALL")"
    product_backup_sources
    make_archive "$BACKUP\\core-0.bak" "$SRC/core-0" core.dll
    make_archive "$BACKUP\\core-1.bak" "$SRC/core-1" --stored core.dll
    make_archive "$BACKUP\\core-2.bak" "$SRC/core-2" core.dll --stored extra.dat
    make_archive "$BACKUP\\ui-0.bak" "$SRC/ui-0" --stored ui.dll
    make_archive "$BACKUP\\net-0.bak" "$SRC/net-0" net.dll bin
    make_archive "$BACKUP\\tools-0.bak" "$SRC/tools-0" tool.exe
    product_script ui-uninstall.sh uninstall ui.dll
    product_script ui-post.sh postuninstall ui.dll
    product_manifest "$service_lines"
    local kb
    for kb in KB100 KB200 KB300 KB400; do
        fwmachine reg set "$UNINSTALL_KEY\\$kb" DisplayName REG_SZ "Acme Widget $kb" || die "reg set"
    done
    fwmachine reg set "$UNINSTALL_KEY\\AcmeWidget" UninstallString REG_SZ 'C:\Program Files\Acme\Widget\uninst.exe /S' || die "reg set"
    if [ -n "${1:-}" ]; then
        fwmachine service create WidgetSvc "\"$FWMACHINE_BIN\" product --service WidgetSvc --lock WidgetLock" >/dev/null || die "service create"
        [ "$1" = --app ] || service_start_and_wait
    fi
    snapshot "$INSTALL" install.before
    snapshot "$BACKUP" backup.before
    cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"
}

# The manifest's nodes before any removal, as hive_keys lists them.
product_keys_before() { hive_keys "$E2E_ROOT/snap/manifest.before"; }

# expected_tree NAME FROM: a copy of snapshot FROM to edit into an expectation.
expected_tree() {
    rm -rf "$(snap "$1")"
    cp -a "$(snap "$2")" "$(snap "$1")"
    snap "$1"
}

# expect_unchanged: install and backup directories and manifest as before.
expect_unchanged() {
    expect_tree "$INSTALL" install.before
    expect_tree "$BACKUP" backup.before
    cmp -s "$E2E_ROOT/snap/manifest.before" "$(host "$MANIFEST")" || fail "manifest changed"
}

# expect_keys_without PATTERN...: the manifest holds the original nodes
# except those matching any extended regular expression given, plus the
# lines read from standard input.
expect_manifest_edit() {
    local drop=$1
    { product_keys_before | grep -Ev -- "$drop"; cat; } | expect_manifest "$MANIFEST"
}

# corrupt_archive WINPATH: the archive still opens and lists, but the
# bzip2 data of its first compressed member is broken.
corrupt_archive() {
    local file flags length offset name
    file=$(host "$1")
    read -r flags length offset name < <(fwarc list "$file" | grep '^z' | head -n1)
    [ -n "$offset" ] || die "no compressed member in $1"
    printf '\xff\x00\xff\x00\xff\x00' |
        dd of="$file" bs=1 seek=$((offset + length / 2)) conv=notrunc status=none
}

# The install and backup directories and manifest edits once KB100 and
# KB400 are removed (in that order).
expected_after_kb100_kb400() {
    local exp
    exp=$(expected_tree install.after2 install.before)
    put "$exp" core.dll core2
    put "$exp" extra.dat extra2
    rm "$exp/plugins/p3.dll"
    put "$exp" tool.exe tool0
    exp=$(expected_tree backup.after2 backup.before)
    rm "$exp/core-1.bak" "$exp/core-2.bak" "$exp/tools-0.bak"
}
KEYS_GONE_KB100_KB400='^/Patches/KB(100|400)|^/Components/core/(CurrentRevision|Revisions/(1|3))|^/Components/tools'

service_status() { fwmachine service status WidgetSvc 2>/dev/null; }
service_start_and_wait() {
    fwmachine service start WidgetSvc >/dev/null || die "service start"
    local i
    for i in $(seq 100); do
        [ "$(service_status)" = running ] && return
        sleep 0.05
    done
    die "WidgetSvc did not reach running: $(service_status)"
}
