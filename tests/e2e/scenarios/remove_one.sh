# One patch removed: core steps back from 3 to 2 (backups 0, 1, 2 laid
# down in order, 2 consumed), tools goes back to 0 and leaves the manifest.
. "$E2E_DIR/product.sh"
product_build
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out <<'END'

Uninstalling: KB400
Downgrading component `core' rev 3 to rev 2.
Downgrading component `tools' rev 1 to rev 0.
Removing last patch against component tools
Successfully removed patch `KB400'.
END
exp=$(expected_tree install.after install.before)
put "$exp" core.dll core2
put "$exp" extra.dat extra2
rm "$exp/plugins/p3.dll"
put "$exp" tool.exe tool0
expect_tree "$INSTALL" "$exp"
exp=$(expected_tree backup.after backup.before)
rm "$exp/core-2.bak" "$exp/tools-0.bak"
expect_tree "$BACKUP" "$exp"
expect_manifest_edit '^/Patches/KB400|^/Components/core/(CurrentRevision|Revisions/3)|^/Components/tools' <<'END'
/Components/core/CurrentRevision=2
END
reg_has "$UNINSTALL_KEY\\KB400" && fail "the patch's uninstall entry is still there"
reg_has "$UNINSTALL_KEY\\KB300" || fail "another patch's uninstall entry is gone"
expect_log_has "$INSTALL_LOG" "[O] Successfully removed patch \`KB400'."
expect_log_has "$INSTALL_LOG" "[U] Removing Win32 Uninstall key: KB400"
expect_log_has "$INSTALL_LOG" "[U] -------------------------------------------------------"
expect_scratch_gone
[ -z "$(fwmachine pending)" ] || fail "reboot operations scheduled: $(fwmachine pending)"

step "the patch is gone from the listing (saved in walk order, so read back as"
step "KB100, KB300, KB200 made in that order)"
fw -m "$MANIFEST"
expect_out <<'END'
KB100
KB200
KB300
END
