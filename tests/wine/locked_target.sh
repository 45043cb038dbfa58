# An archive member whose target is in use by another process (bin\net.cfg,
# restored by net-0 when KB300 goes). With delete sharing the target is
# moved aside at once and the new content is in place; without it the new
# content waits beside the target until the reboot moves it in.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
product_build
put "$(host "$INSTALL")" bin/net.cfg cfg-in-use
mkdir -p "$(host "$INSTALL")/InstallORV"
snapshot "$INSTALL" install.before
CFG="$INSTALL\\bin\\net.cfg"
LOG="$INSTALL\\InstallORV\\locked.log"

step "moved aside: the holder shares delete"
hold_start rd "$CFG"
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out_has "Successfully removed patch \`KB300'."
expect_file "$CFG" cfg0
expect_file "${CFG}X" cfg-in-use
expect_file "$INSTALL\\net.dll" net0
expect_pending <<END
delete ${CFG}X
delete $LOG
END
expect_locked_log <<END
Delete: ${CFG}X
END
hold_stop
fwmachine reboot
expect_no_file "${CFG}X"
expect_file "$CFG" cfg0
expect_no_file "$LOG"

step "replaced at the reboot: the holder does not share delete"
machine_restore
hold_start r "$CFG"
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out_has "Successfully removed patch \`KB300'."
expect_file "$CFG" cfg-in-use
expect_file "${CFG}X" cfg0
expect_pending <<END
delete $CFG
rename ${CFG}X -> $CFG
delete $LOG
END
expect_locked_log <<END
Delete: $CFG
Rename: ${CFG}X to $CFG
END
hold_stop
fwmachine reboot
expect_file "$CFG" cfg0
expect_no_file "${CFG}X"
expect_no_file "$LOG"
[ -z "$(fwmachine pending)" ] || fail "operations left after the reboot: $(fwmachine pending)"
