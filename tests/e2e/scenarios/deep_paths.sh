# A product whose deepest paths are 259 characters, the longest Windows
# takes, with TMP where an administrator has it (41 characters): the
# journal's copies have names of their own, so every file is journalled, a
# crash is rolled back whole by the next run, and the removal then goes
# through, its new directory made at that depth too.
. "$E2E_DIR/deepproduct.sh"
deep_product_build

if [ "$E2E_TARGET" = sim ]; then
    step "a crash once every file is journalled, deleted or extracted: the next run rolls it all back"
    FIXWRIGHT_FAULTS='DeleteFileA:deep-0.bak=crash' fw -m "$MANIFEST" -r KB1
    [ "$CODE" = 137 ] || fail "the crash ended the run with $CODE: $OUT"
    [ ! -e "$(host "$INSTALL")/$(slashed "$ONLY")" ] || fail "the crash came before the deletions"
    [ -e "$(host "$INSTALL")/$(slashed "$FRESH")" ] || fail "the crash came before the extraction"
    fw -m "$MANIFEST"
    expect_code 0
    expect_out_has "The unfinished removal of patch \`KB1' was rolled back."
    expect_tree "$INSTALL" install.before
    expect_tree "$BACKUP" backup.before
    cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before" || fail "the manifest changed"
    [ -z "$(ls -A "$(host "$TMP")")" ] || fail "scratch left in TMP: $(ls -A "$(host "$TMP")")"
fi

step "the removal goes through"
fw -m "$MANIFEST" -r KB1
expect_code 0
expect_out <<'END'

Uninstalling: KB1
Downgrading component `deep' rev 1 to rev 0.
Removing last patch against component deep
Successfully removed patch `KB1'.
END
exp="$E2E_ROOT/snap/install.after"
cp -a "$E2E_ROOT/snap/install.before" "$exp"
put "$exp" "$(slashed "$CORE")" core0
rm "$exp/$(slashed "$ONLY")"
put "$exp" "$(slashed "$FRESH")" fresh0
expect_tree "$INSTALL" "$exp"
[ -z "$(ls -A "$(host "$BACKUP")")" ] || fail "the consumed backup is still there"
[ -z "$(ls -A "$(host "$TMP")")" ] || fail "scratch left in TMP: $(ls -A "$(host "$TMP")")"
reg_has "$UNINSTALL_KEY\\KB1" && fail "the patch's uninstall entry is still there"
fw -m "$MANIFEST"
expect_code 0
expect_out <<'END'
END
