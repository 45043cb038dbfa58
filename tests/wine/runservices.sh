# The older Windows family: no service control manager. The product's
# service is the command line under RunServices, running means holding the
# lock event; the removal stops it through the event and starts it again
# by running that command line.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
if [ "$E2E_TARGET" = wine ] && [ "$E2E_WINE_FAMILY" != 9x ]; then
    echo "e2e: runservices is an older family scenario" >&2
    exit 77
fi
[ "$E2E_TARGET" = sim ] && fwmachine family 9x
product_build --app
RUNSERVICES='HKLM\Software\Microsoft\Windows\CurrentVersion\RunServices'
fwmachine reg get "$RUNSERVICES" WidgetSvc >/dev/null || die "the service is not registered under RunServices"
# A RunServices program of that family is a plain program holding its
# lock: Wine's StartServiceCtrlDispatcherA waits for a service control
# manager there instead of failing as Windows does, so the stand-in is not
# told --service.
# It also holds a file of its own unshared: the product opens its files
# after creating its event, so once that file cannot be opened the product
# is up. (A RunServices program has no output to wait for, and a fixed
# pause is too short for Wine on a loaded machine.)
RUNNING_FLAG='C:\Acme\running.flag'
: >"$(host "$RUNNING_FLAG")"
fwmachine reg set "$RUNSERVICES" WidgetSvc REG_SZ "\"$FWMACHINE_BIN\" product --lock WidgetLock --hold $RUNNING_FLAG:none" || die "reg set"
wait_product_running() {
    local i said
    for i in $(seq 300); do
        # Error 32: a sharing violation.
        said=$(fwmachine hold "$RUNNING_FLAG" </dev/null 2>&1)
        [[ $said == *"error 32"* ]] && return 0
        sleep 0.05
    done
    die "the RunServices product is not running: $said"
}
fwmachine service start WidgetSvc >/dev/null || die "RunServices start"
wait_product_running

fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget is running as a service. Stopping...
Acme Widget has stopped."
expect_out_has "Successfully removed patch \`KB400'."
expect_out_has "Restarting Acme Widget service."
expect_file "$INSTALL\\core.dll" core2
expect_scratch_gone

step "the restarted product holds its lock again"
wait_product_running
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out_has "Acme Widget is running as a service. Stopping...
Acme Widget has stopped."
expect_out_has "Successfully removed patch \`KB300'."

# The product restarted by the run is no child of this scenario.
if [ "$E2E_TARGET" = sim ]; then
    for pid in $(pgrep -f -- 'product --lock WidgetLock'); do
        grep -qzx "FIXWRIGHT_MACHINE=$FIXWRIGHT_MACHINE" "/proc/$pid/environ" 2>/dev/null && kill "$pid"
    done
fi
