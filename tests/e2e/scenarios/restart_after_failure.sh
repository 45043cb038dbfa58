# A removal that stopped the service and then failed still leads to the
# restart at the end of the run.
. "$E2E_DIR/product.sh"
product_build --service
corrupt_archive "$BACKUP\\core-2.bak"
snapshot "$BACKUP" backup.before
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Acme Widget is running as a service. Stopping..."
expect_out_has "Acme Widget has stopped."
expect_out_has "Rollback complete.
Restarting Acme Widget service."
expect_unchanged
expect_log_has "$INSTALL_LOG" "[O] Restarting Acme Widget service."
[ "$(service_status)" = running ] || fail "the service was not restarted: $(service_status)"
expect_scratch_gone
