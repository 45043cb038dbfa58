# KB300 shares core revision 2 with KB200: removing it only lowers the
# count; its other component, net, goes back to 0 and leaves the manifest.
. "$E2E_DIR/product.sh"
product_build
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out <<'END'

Uninstalling: KB300
Downgrading component `net' rev 4 to rev 0.
Removing last patch against component net
Successfully removed patch `KB300'.
END
exp=$(expected_tree install.after install.before)
put "$exp" net.dll net0
put "$exp" bin/net.cfg cfg0
expect_tree "$INSTALL" "$exp"
exp=$(expected_tree backup.after backup.before)
rm "$exp/net-0.bak"
expect_tree "$BACKUP" "$exp"
expect_manifest_edit '^/Patches/KB300|^/Components/net|^/Components/core/Revisions/2/RefCount' <<'END'
/Components/core/Revisions/2/RefCount=1
END
expect_log_has "$INSTALL_LOG" "[U] Active Revision is 3. Revision is 2. Reference count is: 2."
expect_scratch_gone

step "then KB200, the last user of core revision 2: it is not the current revision"
step "(3 is), so only its backup and its entry go"
fw -m "$MANIFEST" -r KB200
expect_code 0
expect_out_has "Deleting inactive revision 2 of component \`core'."
expect_out_has "Successfully removed patch \`KB200'."
rm "$exp/core-2.bak" "$exp/ui-0.bak"
expect_tree "$BACKUP" "$exp"
