# Files in use at a removal wait for the next restart of Windows; the run
# then ends with one more line, on the console and in the install log, that
# says how many and where they are listed, before the product is started
# again, and one after the start that says it runs on a mix of old and new
# files until that restart. A run that leaves nothing for the restart, or whose removal rolled
# back, prints no such line.
. "$E2E_DIR/product.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: reboot_notice resets the simulated machine between its steps" >&2
    exit 77
fi
product_build --service
P3="$INSTALL\\plugins\\p3.dll"
CORE="$INSTALL\\core.dll"
LOCKED_LOG="$INSTALL\\InstallORV\\locked.log"
NOTICE="2 file(s) in use wait for the next restart of Windows, listed in \`$LOCKED_LOG'."
mkdir -p "$(host "$INSTALL")/InstallORV"
rm -rf "$E2E_ROOT/pristine"
cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"

step "a rolled-back removal leaves nothing for the restart and says nothing of it"
corrupt_archive "$BACKUP\\core-2.bak"
hold_files r "$P3" "$CORE"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Rollback complete.
Restarting Acme Widget service."
expect_out_lacks "wait for the next restart"
[ -z "$(fwmachine pending)" ] || fail "reboot operations left: $(fwmachine pending)"
release_files

step "a removal that deferred a deletion and a replacement"
e2e_end_machine_processes
rm -rf "$FIXWRIGHT_MACHINE" && cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
service_start_and_wait
hold_files r "$P3" "$CORE"
fw -m "$MANIFEST" -r KB400
expect_code 0
# The service is started again at once, and the run says that it runs on
# a mix of old and new files until the restart.
MIXED="Acme Widget runs with those file(s) not yet replaced or deleted until Windows restarts: restart Windows soon, or stop Acme Widget until then."
tail -n4 "$E2E_ROOT/out" | cmp -s - <(printf '%s\n' "Successfully removed patch \`KB400'." "$NOTICE" "Restarting Acme Widget service." "$MIXED") ||
    fail "the run's last lines: $(tail -n4 "$E2E_ROOT/out")"
expect_log_has "$INSTALL_LOG" "[O] $NOTICE"
expect_log_has "$INSTALL_LOG" "[O] $MIXED"
[ "$(service_status)" = running ] || fail "the service is $(service_status)"

step "the next removal, with nothing in use, adds no notice of its own"
release_files
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out_lacks "wait for the next restart"
