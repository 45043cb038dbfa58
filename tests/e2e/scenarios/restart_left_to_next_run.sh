# A removal that finished but could not start the product's service again
# keeps its lock, and the next run, a mere listing, starts the service: it
# says that this is what it is doing, not that it finishes an unfinished
# removal, since the removal had completed. The fault switch is the
# simulated machine's.
. "$E2E_DIR/product.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: restart_left_to_next_run needs the simulated machine's fault switch" >&2
    exit 77
fi
export FIXWRIGHT_SLEEP_SCALE=50
LOCK_FILE="$(host "$MANIFEST").lock"
product_build --service

step "the removal completes; the service will not start"
FIXWRIGHT_FAULTS='StartServiceA@1+=1053' fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
expect_out_has "Cannot start Acme Widget service; the next run of fixwright will try again."
[ -e "$LOCK_FILE" ] || fail "the lock was not kept for the next run"
[ "$(service_status)" = stopped ] || fail "the service is $(service_status)"

step "the next run starts it, and says so"
fw -m "$MANIFEST"
expect_code 0
expect_out <<'END'
The removal of patch `KB400' had ended, but Acme Widget was not started again: starting it now.
Restarting Acme Widget service.
KB100
KB200
KB300
END
expect_out_lacks "Found an unfinished removal"
expect_log_has "$INSTALL_LOG" "[O] The removal of patch \`KB400' had ended, but Acme Widget was not started again: starting it now."
[ "$(service_status)" = running ] || fail "the service is $(service_status)"
[ ! -e "$LOCK_FILE" ] || fail "the lock is still there"
expect_scratch_gone
