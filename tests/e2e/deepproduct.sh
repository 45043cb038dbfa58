# The Deep Widget product, whose deepest paths are 259 characters, the
# longest Windows takes: one patch KB1 over one component, deep, whose
# revision 1 holds CORE and ONLY and whose backup 0 holds CORE and FRESH (in
# a directory not there yet). TMP is where an administrator has it (41
# characters). Sourced after lib.sh; deep_product_build makes it.
INSTALL='C:\Program Files\Acme\Deep'
BACKUP='C:\Acme\DeepBackup'
MANIFEST='C:\Acme\deep.hive'
INSTALL_LOG='C:\Acme\deep.log'
UNINSTALL_KEY='HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall'
# The backup's tree, on the machine: a host path of its own would pass 259.
SRC='C:\S'

slashed() { printf '%s\n' "${1//\\//}"; }
put() {
    mkdir -p "$(dirname "$1/$2")"
    printf '%s\n' "$3" >"$1/$2"
}
TMP_ADMIN='C:\Users\Administrator\AppData\Local\Temp'

# Two directories deep, each name within 255, every file 259 characters.
D1=$(printf 'd%.0s' $(seq 120))
D2=$(printf 'e%.0s' $(seq 100))
D3=$(printf 'f%.0s' $(seq 100))
CORE="$D1\\$D2\\deep12.dll"  # in revision 1 and in backup 0
ONLY="$D1\\$D2\\only12.dll"  # revision 1 alone: deleted, never restored
FRESH="$D1\\$D3\\fresh1.dll" # backup 0 alone, in a directory not there yet
for rel in "$CORE" "$ONLY" "$FRESH"; do
    full="$INSTALL\\$rel"
    [ ${#full} = 259 ] || die "$full is ${#full} characters"
done

deep_product_build() {
    set_tmp "$TMP_ADMIN"
    [ ${#TMP} = 41 ] || die "TMP is ${#TMP} characters"
    mkdir -p "$(host "$TMP")"
    put "$(host "$INSTALL")" "$(slashed "$CORE")" core1
    put "$(host "$INSTALL")" "$(slashed "$ONLY")" only1
    put "$(host "$INSTALL")" readme.txt readme
    put "$(host "$SRC")" "$(slashed "$CORE")" core0
    put "$(host "$SRC")" "$(slashed "$FRESH")" fresh0
    make_archive "$BACKUP\\deep-0.bak" "$SRC" "$D1"
    mkdir -p "$(dirname "$(host "$MANIFEST")")"
    cat >"$(host "$MANIFEST")" <<HIVE
Product
.LongName=Deep Widget
.InstallDir=$INSTALL
.BackupDir=$BACKUP
.InstallLog=$INSTALL_LOG
Patches
.KB1
..AddRemoveKey=KB1
..Uses
...deep=1
Components
.deep
..CurrentRevision=1
..Revisions
...1
....Files
.....1=$CORE
.....2=$ONLY
HIVE
    fwmachine reg set "$UNINSTALL_KEY\\KB1" DisplayName REG_SZ "Deep Widget KB1" || die "reg set"
    snapshot "$INSTALL" install.before
    snapshot "$BACKUP" backup.before
    cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"
}
