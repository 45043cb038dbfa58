# The service manager cannot tell the service's state from some query on
# (QueryServiceStatus failing from the N-th call): the product is still
# stopped (through its lock event when the first question already fails),
# and the program starts the service it stopped again, or says on the
# console and in the install log that it could not and how to start it.
. "$E2E_DIR/product.sh"
product_build --service
product_reset() {
    fwmachine service stop WidgetSvc >/dev/null 2>&1
    local i
    for i in $(seq 100); do
        [ "$(service_status)" = stopped ] && break
        sleep 0.05
    done
    fwmachine service delete WidgetSvc >/dev/null || die "service delete"
    rm -rf "$(host "$INSTALL")" "$(host "$BACKUP")"
    product_build --service >/dev/null
}
HOW_TO='To start Acme Widget, run `net start "WidgetSvc'"\"' or start the service \`WidgetSvc' from the Services console."

step "unreadable from the first question: stopped through the lock event, started again"
for n in 1 3; do
    FIXWRIGHT_FAULTS="QueryServiceStatus@$n+=5" fw -m "$MANIFEST" -r KB400
    expect_code 0
    expect_out_has "Successfully removed patch \`KB400'."
    expect_out_has "Restarting Acme Widget service."
    expect_log_has "$INSTALL_LOG" "[O] Restarting Acme Widget service."
    # The start was taken but cannot be seen: said, with how to start it.
    expect_out_has "Acme Widget service was asked to start, but its state cannot be read (error 5): it may still be stopped."
    expect_log_has "$INSTALL_LOG" "[O] $HOW_TO"
    [ "$(service_status)" = running ] || fail "N=$n: the service was left $(service_status)"
    # The lock stays, so that the next run makes sure of the start.
    fw -m "$MANIFEST" -l KB
    expect_out_has "Restarting Acme Widget service."
    [ "$(service_status)" = running ] || fail "N=$n: after the next run the service is $(service_status)"
    [ "$n" = 1 ] && expect_out_lacks "is not running as a service" && product_reset
done

step "a start the manager refuses: said, with how to start it"
product_reset
FIXWRIGHT_FAULTS="QueryServiceStatus@1+=5;StartServiceA=5" fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget service could not be started (error 5): it is stopped."
expect_log_has "$INSTALL_LOG" "[O] Acme Widget service could not be started (error 5): it is stopped."
expect_out_has "$HOW_TO"
[ "$(service_status)" = stopped ] || fail "the service is $(service_status)"
