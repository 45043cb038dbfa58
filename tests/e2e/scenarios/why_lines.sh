# Failures that said no reason are followed by one that does, on the
# console and in the log: a backup that is no archive, a component the
# manifest does not describe, a TMP that cannot hold the journal.
. "$E2E_DIR/product.sh"
product_build

step "a backup that is not an archive"
cp "$(host "$BACKUP")/core-2.bak" "$E2E_ROOT/core-2.bak"
printf 'not an archive\n' >"$(host "$BACKUP")/core-2.bak"
fw -m "$MANIFEST" -r KB400
line="\`C:\\Acme\\Backup\\core-2.bak' cannot be read as a backup archive: error 3, not a backup archive, or a damaged member."
expect_out_has "$line"
expect_log_has "$INSTALL_LOG" "[O] $line"
expect_out_has "Rollback complete."
cp "$E2E_ROOT/core-2.bak" "$(host "$BACKUP")/core-2.bak"

step "a component the manifest does not describe"
cp "$(host "$MANIFEST")" "$E2E_ROOT/manifest"
sed -i 's/^\.\.\.tools=1$/...tools=1\n...ghost=1/' "$(host "$MANIFEST")"
fw -m "$MANIFEST" -r KB400
expect_out_has "Failed to remove patch \`KB400' because one or more components were missing backups."
expect_out_has "Component \`ghost' is not described in the manifest (it has no Revisions)."
expect_log_has "$INSTALL_LOG" "[O] Component \`ghost' is not described in the manifest (it has no Revisions)."
cp "$E2E_ROOT/manifest" "$(host "$MANIFEST")"

# The full TMP is the simulated machine's fault switch, which a Wine
# process does not read.
[ "$E2E_TARGET" = wine ] && e2e_end

step "a TMP that cannot hold the journal"
# The journal links a file where it can: no link and no room for a copy.
FIXWRIGHT_FAULTS='CreateHardLinkA=1;fwrite:.fwrt=28' fw -m "$MANIFEST" -r KB400
expect_out_has "Failed to backup component file \`$INSTALL\\core.dll'"
grep -F "The change journal in " "$E2E_ROOT/out" | grep -qF ".fwrt0\\journal' (under TMP) cannot hold a copy of it: the disk is full" ||
    fail "no reason after the failed backup"
grep -q "The change journal in .* the disk is full" "$(host "$INSTALL_LOG")" || fail "the log lacks the reason"
expect_out_has "Rollback complete."
expect_unchanged
