# An archive that opens but breaks mid-commit: core's revision 3 files are
# already deleted and backups 0 and 1 laid down when backup 2 fails. The
# journal puts everything back: install and backup directories are
# byte-identical to before and the manifest is unchanged.
. "$E2E_DIR/product.sh"
product_build
corrupt_archive "$BACKUP\\core-2.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out <<'END'

Uninstalling: KB400
Downgrading component `core' rev 3 to rev 2.
Failed to extract archive `C:\Acme\Backup\core-2.bak': error 3
Error 3 is: not a backup archive, or a damaged member (member `core.dll').

Patch removal aborted - commencing rollback
Rollback complete.
The removal failed; the install log `C:\Acme\patch.log' tells why.
END
expect_unchanged
reg_has "$UNINSTALL_KEY\\KB400" || fail "uninstall entry KB400 deleted"
expect_log_has "$INSTALL_LOG" "[O] Failed to extract archive \`C:\\Acme\\Backup\\core-2.bak': error 3"
expect_log_has "$INSTALL_LOG" "[U] Unexpected error committing removal of component core revision 3."
expect_scratch_gone
[ -z "$(fwmachine pending)" ] || fail "reboot operations left: $(fwmachine pending)"
fw -m "$MANIFEST"
expect_out <<'END'
KB100
KB400
KB300
KB200
END
