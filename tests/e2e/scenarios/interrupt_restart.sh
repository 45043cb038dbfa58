# An interrupt after the removal stopped the product's service: once the
# rollback is complete (or the removal had already completed), the service
# is started again; a close event, which Windows follows with the end of
# the program within seconds, first says that the product is stopped and
# how to start it; a start that fails keeps the lock, and the next run
# starts the service.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/longproduct.sh"
product_build --service
long_product_files "${FW_E2E_FILES:-300}"
long_product_keep before
HOW_TO='To start Acme Widget, run `net start "WidgetSvc'"\"' or start the service \`WidgetSvc' from the Services console."

# interrupt_stopped SIGNAL [FAULTS]: a removal of KB400, sent SIGNAL once
# the service is stopped; sets CODE and TAIL (the console from the abort).
interrupt_stopped() {
    local i
    FIXWRIGHT_FAULTS=${2:-} fw_start -m "$MANIFEST" -r KB400
    for i in $(seq 2000); do
        [ "$(service_status)" = stopped ] && break
        kill -0 "$FW_PID" 2>/dev/null || break
        sleep 0.005
    done
    kill "-$1" "$FW_PID" 2>/dev/null
    fw_wait "$FW_PID"
    TAIL=$(sed -n '/^Patch removal aborted - commencing rollback$/,$p; /^Interrupted after/,$p' "$E2E_ROOT/out")
}

# ended_as_before_or_after LABEL ACCOUNT...: the run ended with -1 and the
# machine as before (the console's account after the abort is ACCOUNT) or
# as after (the same lines after the commit point's).
ended_with() {
    local label=$1 expected
    shift
    [ "$CODE" = 255 ] || { fail "$label: exit code $CODE: $(tail -n3 "$E2E_ROOT/out") $(cat "$E2E_ROOT/err")"; return; }
    expected=$(printf '%s\n' "$@")
    [ "$TAIL" = "Patch removal aborted - commencing rollback"$'\n'"Rollback complete."$'\n'"$expected" ] ||
        [ "$TAIL" = "Interrupted after the removal of patch \`KB400' had completed; nothing was rolled back."$'\n'"$expected" ] ||
        fail "$label: the console after the interrupt: $TAIL"
}

step "Ctrl-C after the stop: rolled back, and the service started again"
interrupt_stopped INT
ended_with ctrl-c "Restarting Acme Widget service."
expect_log_has "$INSTALL_LOG" "[O] Restarting Acme Widget service."
[ "$(service_status)" = running ] || fail "ctrl-c: the service is $(service_status)"
[ ! -e "$(host "$MANIFEST").lock" ] || fail "ctrl-c: the removal lock was kept"
expect_scratch_gone
# Put back for the next step when the removal had completed.
if ! cmp -s "$(host "$MANIFEST")" "$(snap manifest.before)"; then
    fail "ctrl-c: came after the commit point; the rest needs a removal to interrupt"
fi

# A close event is the simulated console's SIGHUP, which ends a Wine process
# outright, and the refused start below is the fault switch's: under Wine
# the Ctrl-C step alone runs.
[ "$E2E_TARGET" = wine ] && e2e_end

step "a close event: the product's state and how to start it first, then the start"
interrupt_stopped HUP
ended_with close "Acme Widget was stopped for the removal and stays stopped if Windows ends this program before it is started again." \
    "$HOW_TO" "Restarting Acme Widget service."
expect_log_has "$INSTALL_LOG" "[O] $HOW_TO"
[ "$(service_status)" = running ] || fail "close: the service is $(service_status)"

step "a start that fails keeps the lock; the next run starts the service"
interrupt_stopped INT "StartServiceA=5"
ended_with refused "Restarting Acme Widget service." \
    "Acme Widget service could not be started (error 5): it is stopped." "$HOW_TO"
expect_log_has "$INSTALL_LOG" "[O] Acme Widget service could not be started (error 5): it is stopped."
[ "$(service_status)" = stopped ] || fail "refused: the service is $(service_status)"
[ -e "$(host "$MANIFEST").lock" ] || fail "refused: the removal lock is gone: nothing tells the next run"
fw -m "$MANIFEST" -l KB
expect_out_has "Restarting Acme Widget service."
[ "$(service_status)" = running ] || fail "refused: after the next run the service is $(service_status)"
[ ! -e "$(host "$MANIFEST").lock" ] || fail "refused: the next run left the lock"
