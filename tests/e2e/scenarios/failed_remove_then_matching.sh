# -r fails and rolls back, then -R removes another patch and saves: the
# saved manifest must not carry the failed removal's changes (KB300 gone,
# core revision 2 down to one user, net deleted).
. "$E2E_DIR/product.sh"
product_build
corrupt_archive "$BACKUP\\net-0.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -r KB300 -R KB100
expect_code 0
expect_out_has "Rollback complete."
expect_out_has "Successfully removed patch \`KB100'."
expect_manifest_edit '^/Patches/KB100|^/Components/core/Revisions/1' </dev/null
exp=$(expected_tree backup.after backup.before)
rm "$exp/core-1.bak"
expect_tree "$BACKUP" "$exp"
expect_tree "$INSTALL" install.before
expect_scratch_gone
