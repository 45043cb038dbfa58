# The Acme Widget product made slow to remove, for the scenarios that stop a
# removal part way (an interrupt, a kill, a crash) and then compare the
# machine with its state before and after a whole removal. Sourced after
# product.sh.

# long_product_files COUNT: revision 3 of core also installed COUNT large
# data files, which core-2's backup holds, so KB400's removal of it takes a
# while.
long_product_files() {
    local count=$1 files_section="" i
    for i in $(seq "$count"); do
        head -c 100000 /dev/urandom >"$SRC/core-2/data$i.bin"
        head -c 100000 /dev/urandom >"$(host "$INSTALL")/data$i.bin"
        files_section+=".....d$i=data$i.bin"$'\n'
    done
    make_archive "$BACKUP\\core-2.bak" "$SRC/core-2" core.dll --stored extra.dat --bzip2 $(cd "$SRC/core-2" && ls data*.bin)
    awk -v extra="$files_section" '{ print } /^\.\.\.\.\.3=plugins\\p3.dll$/ { printf "%s", extra }' \
        "$(host "$MANIFEST")" >"$E2E_ROOT/m" && mv "$E2E_ROOT/m" "$(host "$MANIFEST")"
}

# long_product_keep STATE: snapshots of the install and backup directories
# and the manifest as they are now, named STATE (before or after).
long_product_keep() {
    snapshot "$INSTALL" "install.$1"
    snapshot "$BACKUP" "backup.$1"
    cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.$1"
}

# long_product_keep_pristine: the machine as it is now is what
# long_product_reset puts back before each run.
long_product_keep_pristine() {
    rm -rf "$E2E_ROOT/pristine"
    cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"
}

long_product_reset() {
    rm -rf "$FIXWRIGHT_MACHINE"
    cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
    rm -rf "$TMP" && mkdir -p "$TMP"
}

# long_product_ended LABEL: after a run cut short and whatever finished it,
# sets ENDED to before when the manifest is as before the removal, after
# when it is as after it, else bad; for before and after, checks that the
# install and backup directories and the uninstall entry agree.
long_product_ended() {
    local label=$1 manifest
    ENDED=bad
    manifest=$(host "$MANIFEST")
    if cmp -s "$manifest" "$E2E_ROOT/snap/manifest.before"; then
        ENDED=before
        same_tree "$(snap install.before)" "$(host "$INSTALL")" || fail "$label: install directory not restored: $(diff -r "$(snap install.before)" "$(host "$INSTALL")" 2>&1 | head -5)"
        same_tree "$(snap backup.before)" "$(host "$BACKUP")" || fail "$label: backup directory not restored: $(diff -r "$(snap backup.before)" "$(host "$BACKUP")" 2>&1 | head -5)"
        reg_has "$UNINSTALL_KEY\\KB400" || fail "$label: uninstall entry deleted by a rolled-back removal"
    elif cmp -s "$manifest" "$E2E_ROOT/snap/manifest.after"; then
        ENDED=after
        same_tree "$(snap install.after)" "$(host "$INSTALL")" || fail "$label: install directory not as completed"
        same_tree "$(snap backup.after)" "$(host "$BACKUP")" || fail "$label: backup directory not as completed"
        reg_has "$UNINSTALL_KEY\\KB400" && fail "$label: uninstall entry left after a completed removal"
    else
        fail "$label: manifest neither as before nor as after"
    fi
}
