# The second sweep product (sweep.sh --product 2), unlike the first in every
# way a removal can stumble over: it lives on a drive of its own (D:, where
# the scratch directory is too), every path holds blanks and mixed case, and
# the manifest spells its files otherwise than the disk and the backups do.
# Sourced by lib.sh after product.sh, whose helpers (put, archive) it uses
# and whose tables and builders it replaces.
#
#   patch     uses
#   HotFix1   Engine=1 Shared Lib=1
#   HotFix2   Engine=2 Viewer=1
#   HotFix3   Engine=3 Shared Lib=2 Viewer=2 Extras Pack=1 Tool Kit=1   <- removed
#   HotFix4   Shared Lib=2 Tool Kit=2
#
#   Engine       3 -> 2 restores Engine-0, Engine-1 and Engine-2 in turn over
#                Core Bin\Engine Main.dll (held with read sharing);
#                Config Data\Engine.ini is read-only, Core Bin\Render
#                Cache.dat hidden, Plug Ins\Image Codec.dll mapped as an
#                image; Engine-1 re-adds Core Bin\Legacy Helper.dll, which
#                revision 3 had dropped
#   Shared Lib   revision 2 shared by HotFix3 and HotFix4 (RefCount 2)
#   Viewer       2 -> 1: Viewer-0 then Viewer-1
#   Extras Pack  its only revision: its Uninstall scripts (a path with
#                blanks, quoted; one unquoted that exits 3) and its
#                PostUninstall script run, Extras Pack-0 is restored
#   Tool Kit     current 2, added by the later HotFix4, which re-adds the
#                file HotFix3's inactive revision 1 lists (spelled
#                otherwise); Tool Kit-1 is dropped

INSTALL='D:\Blue Harbor\Suite App'
BACKUP='D:\Blue Harbor\Backup Store'
MANIFEST_DIR='D:\Blue Harbor\Manifest Data'
MANIFEST='D:\Blue Harbor\Manifest Data\Suite Manifest.hive'
INSTALL_LOG='D:\Blue Harbor\Patch History.log'
SCRIPTS='D:\Blue Harbor\Maint Scripts'
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
SERVICE=HarborSvc
LOCK=HarborLock
PATCH=HotFix3
STAMP='2020-11-12 13:14:15'
PRODUCT_LONGNAME='Blue Harbor Suite'
PRODUCT_KEY_PREFIX='BlueHarbor '
PRODUCT_TMP='D:\Temp Area'
PRODUCT_DATA_DIR='Data Files'
PRODUCT_CONCURRENT=HotFix4
PRODUCT_ATTRIBUTES=1
PRODUCT_PATCHES='HotFix1 HotFix2 HotFix3 HotFix4'
PRODUCT_ROLLBACK_TRIGGERS='
failed extraction of Extras Pack-0|fopen:Extras Pack-0.bak@2+=13
failed save|fwrite:Suite Manifest@1=28
interrupt|MoveFileExA@2=interrupt
'

HELD_SHARED="$INSTALL\\Core Bin\\Engine Main.dll"
HELD_IMAGE="$INSTALL\\Plug Ins\\Image Codec.dll"

product_install_tree() {
    local dir=$1
    put "$dir" "Core Bin/Engine Main.dll" "engine 3"
    put "$dir" "Core Bin/Render Cache.dat" "cache 3"
    put "$dir" "Config Data/Engine.ini" "engine settings 3"
    put "$dir" "Plug Ins/Image Codec.dll" "codec of engine 3"
    put "$dir" "Shared/Shared Lib.dll" "shared 2"
    put "$dir" "Viewer/Main View.exe" "viewer 2"
    put "$dir" "Viewer/Help Text.TXT" "help 2"
    put "$dir" "Extras/Sample Set.dat" "extras 1"
    put "$dir" "Tools/Kit Runner.exe" "kit 2"
    put "$dir" "Read Me.txt" "Blue Harbor Suite"
    mkdir -p "$dir/Empty Folder"
}

# product_archives SRC: the backups, each made of a tree under SRC.
product_archives() {
    local src=$1
    mkdir -p "$(host "$BACKUP")"
    put "$src/e0" "Core Bin/Engine Main.dll" "engine 0"
    put "$src/e0" "Config Data/Engine.ini" "engine settings 0"
    archive Engine-0 "$src/e0" "Core Bin" "Config Data" || return 1
    put "$src/e1" "CORE BIN/ENGINE MAIN.DLL" "engine 1"
    put "$src/e1" "CORE BIN/Legacy Helper.dll" "legacy 1"
    archive Engine-1 "$src/e1" --stored "CORE BIN" || return 1
    put "$src/e2" "Core Bin/Engine Main.dll" "engine 2"
    put "$src/e2" "Core Bin/Render Cache.dat" "cache 2"
    put "$src/e2" "config data/engine.INI" "engine settings 2"
    archive Engine-2 "$src/e2" "Core Bin" --stored "config data" || return 1
    put "$src/s0" "Shared/Shared Lib.dll" "shared 0"
    archive "Shared Lib-0" "$src/s0" Shared || return 1
    put "$src/s1" "Shared/Shared Lib.dll" "shared 1"
    archive "Shared Lib-1" "$src/s1" --stored Shared || return 1
    put "$src/v0" "Viewer/Main View.exe" "viewer 0"
    put "$src/v0" "Viewer/Help Text.TXT" "help 0"
    archive Viewer-0 "$src/v0" Viewer || return 1
    put "$src/v1" "VIEWER/main view.exe" "viewer 1"
    put "$src/v1" "VIEWER/Help Text.TXT" "help 1"
    archive Viewer-1 "$src/v1" --stored VIEWER || return 1
    put "$src/x0" "Extras/Sample Set.dat" "extras 0"
    archive "Extras Pack-0" "$src/x0" Extras || return 1
    put "$src/t0" "Tools/Kit Runner.exe" "kit 0"
    archive "Tool Kit-0" "$src/t0" Tools || return 1
    put "$src/t1" "Tools/Kit Runner.exe" "kit 1"
    archive "Tool Kit-1" "$src/t1" --stored Tools
}

# product2_script NAME PHASE STATUS: a maintenance script that notes its
# phase in the script log (outside everything the sweep compares) and ends
# with STATUS.
product2_script() {
    local dir
    dir=$(host "$SCRIPTS")
    mkdir -p "$dir"
    cat >"$dir/$1" <<SCRIPT
#!/bin/bash
echo "$2" >>"\$(dirname "\$0")/../scripts.log"
exit $3
SCRIPT
    chmod +x "$dir/$1"
}

product_manifest() {
    local file
    file=$(host "$MANIFEST")
    mkdir -p "$(dirname "$file")"
    sed 's/$/\r/' >"$file" <<HIVE
Product
.LongName=$PRODUCT_LONGNAME
.InstallDir=$INSTALL
.BackupDir=$BACKUP
.InstallLog=$INSTALL_LOG
.ServiceName=$SERVICE
.LockName=$LOCK
Patches
.HotFix1
..AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix1
..Uses
...Engine=1
...Shared Lib=1
.HotFix2
..AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix2
..Uses
...Engine=2
...Viewer=1
.HotFix3
..AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix3
..Uses
...Engine=3
...Shared Lib=2
...Viewer=2
...Extras Pack=1
...Tool Kit=1
.HotFix4
..AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix4
..Uses
...Shared Lib=2
...Tool Kit=2
Components
.Engine
..CurrentRevision=3
..Revisions
...1
....Files
.....1=Core Bin\\Engine Main.dll
...2
....Files
.....1=core bin\\engine main.dll
.....2=Config Data\\Engine.ini
...3
....Files
.....1=CORE BIN\\Engine Main.DLL
.....2=config data\\ENGINE.ini
.....3=Core Bin\\Render Cache.dat
.....4=Plug Ins\\.\\Image Codec.dll
.Shared Lib
..CurrentRevision=2
..Revisions
...1
....Files
.....1=Shared\\Shared Lib.dll
...2
....RefCount=2
....Files
.....1=shared\\SHARED LIB.dll
.Viewer
..CurrentRevision=2
..Revisions
...1
....Files
.....1=Viewer\\Main View.exe
.....2=Viewer\\Help Text.txt
...2
....Files
.....1=viewer\\main view.EXE
.....2=Viewer\\HELP TEXT.TXT
.Extras Pack
..CurrentRevision=1
..Revisions
...1
....Files
.....1=Extras\\Sample Set.dat
..Uninstall
...1=\$INSTALLDIR "$SCRIPTS\\Pre Remove.sh" "\$INSTALLDIR"
...2=\$INSTALLDIR "$SCRIPTS\\Failing Step.sh"
..PostUninstall
...1=\$INSTALLDIR "$SCRIPTS\\Post Remove.sh"
.Tool Kit
..CurrentRevision=2
..Revisions
...1
....Files
.....1=tools\\kit runner.EXE
...2
....Files
.....1=Tools\\Kit Runner.exe
HIVE
}

product_registry() {
    local kb
    "$FWMACHINE_BIN" reg set 'HKLM\SYSTEM\CurrentControlSet\Control\Session Manager' \
        BootExecute REG_MULTI_SZ 'autocheck autochk *' >/dev/null || return 1
    for kb in $PRODUCT_PATCHES; do
        "$FWMACHINE_BIN" reg set "$UNINSTALL_KEY\\$PRODUCT_KEY_PREFIX$kb" DisplayName REG_SZ \
            "$PRODUCT_LONGNAME update $kb" >/dev/null || return 1
    done
    "$FWMACHINE_BIN" service create "$SERVICE" \
        "\"$FWMACHINE_BIN\" product --service $SERVICE --lock $LOCK" >/dev/null
}

# product_hidden HOSTPATH: the machine keeps the file hidden (with its
# archive bit), as SetFileAttributesA would.
product_hidden() {
    python3 -c 'import os, sys; os.setxattr(sys.argv[1], "user.fixwright.attributes", (0x22).to_bytes(4, "little"))' "$1"
}

# product_build SRC: the whole product on FIXWRIGHT_MACHINE, on a drive D:
# of its own, its service registered but not started.
product_build() {
    local src=$1 install
    mkdir -p "$FIXWRIGHT_MACHINE/drive_d"
    ln -sfn ../drive_d "$FIXWRIGHT_MACHINE/dosdevices/d:"
    install=$(host "$INSTALL")
    product_install_tree "$install"
    product_archives "$src" || return 1
    product2_script "Pre Remove.sh" uninstall 0
    product2_script "Failing Step.sh" uninstall-failing 3
    product2_script "Post Remove.sh" postuninstall 0
    product_manifest
    product_registry || return 1
    chmod a-w "$install/Config Data/Engine.ini"
    product_hidden "$install/Core Bin/Render Cache.dat" || return 1
    find "$install" "$(host "$BACKUP")" "$(host "$MANIFEST_DIR")" -exec touch -h -d "$STAMP" {} +
}

# product_enlarge SRC FILES SIZE: Engine's revision 3 installs FILES more
# files of SIZE bytes of noise under Data Files, which Engine-2 restores.
product_enlarge() {
    local src=$1 files=$2 size=$3 install i section=""
    install=$(host "$INSTALL")
    mkdir -p "$src/e2/Data Files" "$install/Data Files"
    for i in $(seq "$files"); do
        head -c "$size" /dev/urandom >"$src/e2/Data Files/Block $i.bin"
        head -c "$size" /dev/urandom >"$install/Data Files/Block $i.bin"
        section+=".....d$i=data files\\Block $i.BIN"$'\r\n'
    done
    archive Engine-2 "$src/e2" "Core Bin" --stored "config data" --bzip2 "Data Files" || return 1
    awk -v extra="$section" '{ print } /^\.\.\.\.\.4=Plug Ins\\\.\\Image Codec\.dll\r?$/ { printf "%s", extra }' \
        "$(host "$MANIFEST")" >"$src/manifest" && cat "$src/manifest" >"$(host "$MANIFEST")"
    find "$install" "$(host "$BACKUP")" "$(host "$MANIFEST_DIR")" -exec touch -h -d "$STAMP" {} +
}

product_data_check() {
    [ -d "$SWEEP_ROOT/src/e2/Data Files" ] &&
        ! diff -rq "$SWEEP_ROOT/src/e2/Data Files" "$(host "$INSTALL")/Data Files" >/dev/null &&
        echo "data files not as Engine-2 holds them"
    return 0
}

# ---- what a fault-free removal of HotFix3 must leave ------------------------

product_expected_after() {
    cat <<'END'
install ./Config Data/
install ./Config Data/Engine.ini [engine settings 2]
install ./Core Bin/
install ./Core Bin/Engine Main.dll [engine 2]
install ./Core Bin/Legacy Helper.dll [legacy 1]
install ./Core Bin/Render Cache.dat [cache 2]
install ./Empty Folder/
install ./Extras/
install ./Extras/Sample Set.dat [extras 0]
install ./Plug Ins/
install ./Read Me.txt [Blue Harbor Suite]
install ./Shared/
install ./Shared/Shared Lib.dll [shared 2]
install ./Tools/
install ./Tools/Kit Runner.exe [kit 2]
install ./Viewer/
install ./Viewer/Help Text.TXT [help 1]
install ./Viewer/Main View.exe [viewer 1]
backup ./Engine-0.bak
backup ./Engine-1.bak
backup ./Shared Lib-0.bak
backup ./Shared Lib-1.bak
backup ./Tool Kit-0.bak
backup ./Viewer-0.bak
manifest ./Suite Manifest.hive
END
}

product_expected_manifest() {
    LC_ALL=C sort <<END
/Product/LongName=$PRODUCT_LONGNAME
/Product/InstallDir=$INSTALL
/Product/BackupDir=$BACKUP
/Product/InstallLog=$INSTALL_LOG
/Product/ServiceName=$SERVICE
/Product/LockName=$LOCK
/Patches/HotFix1/AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix1
/Patches/HotFix1/Uses/Engine=1
/Patches/HotFix1/Uses/Shared Lib=1
/Patches/HotFix2/AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix2
/Patches/HotFix2/Uses/Engine=2
/Patches/HotFix2/Uses/Viewer=1
/Patches/HotFix4/AddRemoveKey=${PRODUCT_KEY_PREFIX}HotFix4
/Patches/HotFix4/Uses/Shared Lib=2
/Patches/HotFix4/Uses/Tool Kit=2
/Components/Engine/CurrentRevision=2
/Components/Engine/Revisions/1/Files/1=Core Bin\\Engine Main.dll
/Components/Engine/Revisions/2/Files/1=core bin\\engine main.dll
/Components/Engine/Revisions/2/Files/2=Config Data\\Engine.ini
/Components/Shared Lib/CurrentRevision=2
/Components/Shared Lib/Revisions/1/Files/1=Shared\\Shared Lib.dll
/Components/Shared Lib/Revisions/2/RefCount=1
/Components/Shared Lib/Revisions/2/Files/1=shared\\SHARED LIB.dll
/Components/Viewer/CurrentRevision=1
/Components/Viewer/Revisions/1/Files/1=Viewer\\Main View.exe
/Components/Viewer/Revisions/1/Files/2=Viewer\\Help Text.txt
/Components/Tool Kit/CurrentRevision=2
/Components/Tool Kit/Revisions/2/Files/1=Tools\\Kit Runner.exe
END
}

manifest_values() {
    hive_keys "$1" | grep = | grep -v '^/Components/Engine/Revisions/[23]/Files/d[0-9]*=' | LC_ALL=C sort
}
