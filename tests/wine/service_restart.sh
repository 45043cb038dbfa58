# NT family: the product runs as a service holding a file that the removal
# replaces. The removal stops it through the service control manager (so
# the file is free and nothing waits for a reboot), and starts it again at
# the end of the run.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
if [ "$E2E_TARGET" = wine ] && [ "$E2E_WINE_FAMILY" != nt ]; then
    echo "e2e: service_restart is an NT family scenario" >&2
    exit 77
fi
product_build --app
fwmachine service delete WidgetSvc || die "service delete"
fwmachine service create WidgetSvc "\"$FWMACHINE_BIN\" product --service WidgetSvc --lock WidgetLock --stop-delay 500 --hold \"C:\\Program Files\\Acme\\Widget\\core.dll:r\"" >/dev/null ||
    die "service create"
service_start_and_wait
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget is running as a service. Stopping...
Acme Widget has stopped."
expect_out_has "Successfully removed patch \`KB400'.
Restarting Acme Widget service."
expect_file "$INSTALL\\core.dll" core2
[ -z "$(fwmachine pending)" ] || fail "reboot operations scheduled: $(fwmachine pending)"
[ "$(service_status)" = running ] || fail "the service was not restarted: $(service_status)"
