# -R where the third matching patch fails mid-commit (a corrupt archive):
# the first two stay removed and saved, the third is rolled back, and the
# fourth is not tried.
. "$E2E_DIR/product.sh"
product_build
corrupt_archive "$BACKUP\\net-0.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -R KB
expect_code 0
expect_out_has "Successfully removed patch \`KB100'."
expect_out_has "Successfully removed patch \`KB400'."
expect_out_has "
Uninstalling: KB300
Downgrading component \`net' rev 4 to rev 0.

Patch removal aborted - commencing rollback
Rollback complete.
"
expect_out_lacks "Uninstalling: KB200"
expected_after_kb100_kb400
expect_tree "$INSTALL" install.after2
expect_tree "$BACKUP" backup.after2
expect_manifest_edit "$KEYS_GONE_KB100_KB400" <<'END'
/Components/core/CurrentRevision=2
END
reg_has "$UNINSTALL_KEY\\KB300" || fail "the failed patch's uninstall entry was deleted"
expect_log_has "$INSTALL_LOG" "[U] Unexpected error committing removal of component net revision 4."
expect_scratch_gone
