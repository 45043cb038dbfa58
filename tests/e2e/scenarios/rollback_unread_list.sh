# A removal whose extraction fails rolls back from its journal's lists; the
# copies list refused while the rollback reads it must never read as empty.
# Refused for a moment (a scanner), it is read again and the rollback
# completes; refused for good from some call on (every one of those calls
# tried in turn), the rollback says it is incomplete, keeps the journal and
# the lock, and the next run, a listing, puts everything back. Either way
# the product ends exactly as before, and "Rollback complete." is never
# said of a rollback that left files changed. The fault switch is the
# simulated machine's.
. "$E2E_DIR/product.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: rollback_unread_list needs the simulated machine's fault switch" >&2
    exit 77
fi
export FIXWRIGHT_SLEEP_SCALE=20
LOCK_FILE="$(host "$MANIFEST").lock"
product_build
corrupt_archive "$BACKUP\\core-2.bak"
snapshot "$BACKUP" backup.before

# ends_before LABEL: the product as before, no lock, no scratch directory.
ends_before() {
    expect_unchanged
    [ ! -e "$LOCK_FILE" ] || fail "$1: the lock marker is still there"
    [ -z "$(ls -A "$TMP")" ] || fail "$1: scratch directory left: $(ls -A "$TMP")"
    [ -z "$(fwmachine pending)" ] || fail "$1: reboot operations left: $(fwmachine pending)"
}

step "the copies list refused once, as the rollback reads it: read again"
# The rollback's read is the last open of COPIES: every earlier open is
# an append, which a rule for that call on would fail instead.
incomplete=0
for n in $(seq 1 40); do
    FIXWRIGHT_FAULTS="fopen:COPIES@$n+=13" fw -m "$MANIFEST" -r KB400
    expect_code 0
    if grep -qxF "Rollback complete." "$E2E_ROOT/out"; then
        ends_before "from call $n on"
        # Past the last open: no later count can fail anything.
        grep -qF "Failed to extract archive" "$E2E_ROOT/out" || fail "from call $n on: $OUT"
        FIXWRIGHT_FAULTS="fopen:COPIES@$n=13" fw -m "$MANIFEST" -r KB400
        grep -qxF "Rollback complete." "$E2E_ROOT/out" || fail "call $n once: $OUT"
        ends_before "call $n once"
        continue
    fi
    if grep -qF "Rollback incomplete" "$E2E_ROOT/out"; then
        incomplete=$((incomplete + 1))
        expect_out_has "Failed to read the journal list"
        expect_out_has "the next run of fixwright will finish the rollback."
        [ -e "$LOCK_FILE" ] || fail "from call $n on: the lock marker was deleted"
        [ -n "$(ls -A "$TMP")" ] || fail "from call $n on: the journal was deleted"
        # Whatever the removal changed is still changed: the next run undoes it.
        fw -m "$MANIFEST"
        expect_code 0
        expect_out_has "The unfinished removal of patch \`KB400' was rolled back."
        ends_before "from call $n on, then a listing"
        # The refusal once, at that same call, is overcome by the retry.
        FIXWRIGHT_FAULTS="fopen:COPIES@$n=13" fw -m "$MANIFEST" -r KB400
        grep -qxF "Rollback complete." "$E2E_ROOT/out" || fail "call $n once: $OUT"
        ends_before "call $n once"
        continue
    fi
    # The removal itself failed earlier (an append refused): rolled back.
    ends_before "from call $n on (before the rollback)"
done
[ "$incomplete" -gt 0 ] || fail "no count reached the rollback's read of the copies list"
