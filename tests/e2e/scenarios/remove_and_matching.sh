# -r and -R together: the -r patch goes first (it stops the service), the
# -R patches after it (nothing left running), the service is restarted once.
. "$E2E_DIR/product.sh"
product_build --service
fw -m "$MANIFEST" -r KB400 -R KB2
expect_code 0
[ "$(grep -c '^Uninstalling: ' "$E2E_ROOT/out")" = 2 ] || fail "two removals expected"
grep '^Uninstalling: ' "$E2E_ROOT/out" | cmp -s - <(printf 'Uninstalling: KB400\nUninstalling: KB200\n') ||
    fail "removal order: $(grep '^Uninstalling: ' "$E2E_ROOT/out")"
head -n1 "$E2E_ROOT/out" | grep -qx '' || fail "-r given: nothing is listed"
[ "$(grep -c '^Restarting Acme Widget service.$' "$E2E_ROOT/out")" = 1 ] || fail "one restart expected"
tail -n1 "$E2E_ROOT/out" | grep -qx 'Restarting Acme Widget service.' || fail "restart is not last"
[ "$(service_status)" = running ] || fail "the service was not restarted: $(service_status)"
expect_manifest_edit '^/Patches/KB(200|400)|^/Components/(core/(CurrentRevision|Revisions/(3|2/RefCount))|tools|ui)' <<'END'
/Components/core/CurrentRevision=2
/Components/core/Revisions/2/RefCount=1
END
expect_scratch_gone
