# A component whose needed backup is missing: without -f nothing happens
# (no journal, no stop); with -f the component is deleted instead.
. "$E2E_DIR/product.sh"
product_build --service
rm "$(host "$BACKUP")/ui-0.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -r KB200
expect_code 0
expect_out <<'END'

Uninstalling: KB200
Failed to remove patch `KB200' because one or more components were missing backups.
The backup `C:\Acme\Backup\ui-0.bak' of component `ui' revision 0 is missing.
The removal failed; the install log `C:\Acme\patch.log' tells why.
END
expect_unchanged
[ "$(service_status)" = running ] || fail "the product was stopped: $(service_status)"
expect_log_has "$INSTALL_LOG" "[U] No backups for component \`ui' revision 0 to restore."
expect_scratch_gone

step "with -f"
fw -m "$MANIFEST" -f -r KB200
expect_code 0
expect_out_has "Successfully removed patch \`KB200'."
expect_out_has "Restarting Acme Widget service."
expect_out_lacks "Executing"
[ ! -e "$SCRIPT_LOG" ] || fail "a script ran: $(cat "$SCRIPT_LOG")"
exp=$(expected_tree install.after install.before)
rm "$exp/ui.dll" "$exp/lang/en.txt"
expect_tree "$INSTALL" "$exp"
expect_tree "$BACKUP" backup.before
expect_manifest_edit '^/Patches/KB200|^/Components/ui|^/Components/core/Revisions/2/RefCount' <<'END'
/Components/core/Revisions/2/RefCount=1
END
expect_log_has "$INSTALL_LOG" "[U] Force option enabled. Deleting Hive Entry."
