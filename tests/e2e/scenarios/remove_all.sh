# -R "*" takes every patch and sets the force mode before the first: a
# component whose backup is missing is deleted instead of restored.
. "$E2E_DIR/product.sh"
product_build
rm "$(host "$BACKUP")/net-0.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -l KB9 -R '*'
expect_code 0
expect_out_has "Successfully removed patch \`KB100'."
expect_out_has "Successfully removed patch \`KB400'."
expect_out_has "Successfully removed patch \`KB300'."
expect_out_has "Successfully removed patch \`KB200'."
expect_out_lacks "Failed to remove"
head -c1 "$E2E_ROOT/out" | cmp -s - <(printf '\n') || fail "-l KB9 should list nothing"
exp=$(expected_tree install.after install.before)
put "$exp" core.dll core0
rm "$exp/extra.dat" "$exp/plugins/p3.dll" "$exp/lang/en.txt" "$exp/net.dll"
put "$exp" ui.dll ui0
put "$exp" tool.exe tool0
expect_tree "$INSTALL" "$exp"
[ -z "$(ls -A "$(host "$BACKUP")")" ] || fail "backups left: $(ls "$(host "$BACKUP")")"
expect_manifest_edit '^/Patches/|^/Components/' </dev/null
expect_log_has "$INSTALL_LOG" "[U] Force option enabled. Deleting Component Files."
expect_scratch_gone
