# A file of the removed revision held open by another process without
# delete sharing: its deletion waits for the reboot, is listed in
# PendingFileRenameOperations and in InstallORV\locked.log, and the reboot
# carries it out (the log goes with it).
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
product_build
mkdir -p "$(host "$INSTALL")/InstallORV"
snapshot "$INSTALL" install.before
P3="$INSTALL\\plugins\\p3.dll"
hold_start r "$P3"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
expect_log_has "$INSTALL_LOG" "[U] Deleting: $P3"
expect_log_has "$INSTALL_LOG" "[U] Delete failed due to win32 error 32"
expect_log_has "$INSTALL_LOG" "[U] Add Registry entry to remove on reboot."
expect_file "$INSTALL\\core.dll" core2
expect_file "$P3" p3
expect_pending <<END
delete $P3
delete $INSTALL\\InstallORV\\locked.log
END
expect_locked_log <<END
Delete: $P3
END
expect_scratch_gone

step "the reboot deletes the file and the log"
hold_stop
fwmachine reboot
expect_no_file "$P3"
expect_no_file "$INSTALL\\InstallORV\\locked.log"
expect_file "$INSTALL\\core.dll" core2
[ -z "$(fwmachine pending)" ] || fail "operations left after the reboot: $(fwmachine pending)"
