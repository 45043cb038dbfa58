# The product runs as an application that ignores its lock event: the
# removal is abandoned before any component is touched. The stop waits for
# the product's full minute, every poll of it, on a machine whose time runs
# twenty times faster for both programs.
. "$E2E_DIR/product.sh"
product_build --app
export FIXWRIGHT_SLEEP_SCALE=20
bg_fwmachine_ready running product --lock WidgetLock --ignore-stop
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget is not running as a service."
expect_out_has "Acme Widget is still running as an application. Stopping..."
expect_out_has "Acme Widget failed to stop.

Patch removal aborted - commencing rollback
Rollback complete.
"
expect_out_lacks "Downgrading"
expect_out_lacks "Restarting"
expect_unchanged
reg_has "$UNINSTALL_KEY\\KB400" || fail "uninstall entry KB400 deleted"
expect_scratch_gone
