# The product runs as an application holding its lock event (NT family: the
# service is registered but stopped). The removal signals the event, the
# application quits, and nothing is restarted.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
if [ "$E2E_TARGET" = wine ] && [ "$E2E_WINE_FAMILY" != nt ]; then
    echo "e2e: app_lock is an NT family scenario" >&2
    exit 77
fi
product_build --app
bg_fwmachine_ready running product --lock WidgetLock --stop-delay 300
APP_PID=$BG_PID
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget is not running as a service.
Acme Widget is still running as an application. Stopping...
Acme Widget has stopped."
expect_out_has "Successfully removed patch \`KB400'."
expect_out_lacks "Restarting"
expect_log_has "$INSTALL_LOG" "[U] Checking for process via lock \`WidgetLock'"
expect_file "$INSTALL\\core.dll" core2
kill -0 "$APP_PID" 2>/dev/null && fail "the application is still running"
[ "$(service_status)" = stopped ] || fail "the service is $(service_status)"
