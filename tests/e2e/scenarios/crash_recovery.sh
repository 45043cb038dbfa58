# A removal that dies outright (a crash at a chosen call, or kill -9 at
# moments spread over a long removal) leaves its lock marker and journal;
# the next run, a mere listing, finishes it first: rolled back when it died
# before its commit point, completed after it. Every time the machine ends
# exactly as before the removal or exactly as after it, the product's
# service runs again, and the dead run's scratch directory and marker are
# gone. The fault switch and the machine resets are the simulated machine's.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/longproduct.sh"
if [ "$E2E_TARGET" != sim ]; then
    echo "e2e: crash_recovery needs the simulated machine's fault switch" >&2
    exit 77
fi
MOMENTS=${FW_E2E_KILL_MOMENTS:-8}
FILES=${FW_E2E_FILES:-60}
LOCK_FILE="$(host "$MANIFEST").lock"

step "a product with a running service, whose KB400 removal takes a while"
product_build --service
long_product_files "$FILES"
fwmachine service stop WidgetSvc >/dev/null
long_product_keep before
long_product_keep_pristine

machine_reset() {
    e2e_end_machine_processes
    long_product_reset
    service_start_and_wait
}

step "the removal's end state"
machine_reset
fw -m "$MANIFEST" -r KB400
grep -qxF "Successfully removed patch \`KB400'." "$E2E_ROOT/out" || die "the removal failed: $OUT"
long_product_keep after

# recovered LABEL: after a dead run, the listing run finishes it; sets
# ENDED to before or after (or bad).
recovered() {
    local label=$1
    ENDED=bad
    fw -m "$MANIFEST"
    [ "$CODE" = 0 ] || { fail "$label: the listing ended with $CODE: $OUT"; return; }
    [ ! -e "$LOCK_FILE" ] || fail "$label: the lock marker is still there"
    [ -z "$(ls -A "$TMP")" ] || fail "$label: scratch directory left: $(ls -A "$TMP")"
    [ "$(service_status)" = running ] || fail "$label: the service is $(service_status)"
    [ -z "$(fwmachine pending)" ] || fail "$label: reboot operations left: $(fwmachine pending)"
    long_product_ended "$label"
    case $ENDED in
    before) tail -n4 "$E2E_ROOT/out" | cmp -s - <(printf 'KB100\nKB400\nKB300\nKB200\n') || fail "$label: listing: $OUT" ;;
    after) tail -n3 "$E2E_ROOT/out" | cmp -s - <(printf 'KB100\nKB200\nKB300\n') || fail "$label: listing: $OUT" ;;
    esac
}

step "a crash before the commit point is rolled back by the next listing"
machine_reset
FIXWRIGHT_FAULTS='DeleteFileA:data7.bin=crash' fw -m "$MANIFEST" -r KB400
[ "$CODE" = 137 ] || fail "the crash ended the run with $CODE"
[ -e "$LOCK_FILE" ] || fail "the dead run left no marker"
[ "$(service_status)" = stopped ] || fail "the dead run's service is $(service_status)"
recovered "crash before the commit"
[ "$ENDED" = before ] || fail "a removal that died before its commit was not rolled back"
expect_out_has "Found an unfinished removal of Acme Widget from patch \`KB400': finishing it first.
The unfinished removal of patch \`KB400' was rolled back.
Restarting Acme Widget service.
KB100"
expect_log_has "$INSTALL_LOG" "[O] The unfinished removal of patch \`KB400' was rolled back."

step "a crash between the manifest's replace and the commit record rolls the manifest back too"
machine_reset
FIXWRIGHT_FAULTS='fopen:COMMITTED=crash' fw -m "$MANIFEST" -r KB400
[ "$CODE" = 137 ] || fail "the crash ended the run with $CODE"
cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after" || fail "the manifest was not replaced before the crash"
recovered "crash before the commit record"
[ "$ENDED" = before ] || fail "a removal that died before its commit record was not rolled back"

step "a crash after the commit point is completed by the next listing"
machine_reset
FIXWRIGHT_FAULTS='RegDeleteKeyA:KB400=crash' fw -m "$MANIFEST" -r KB400
[ "$CODE" = 137 ] || fail "the crash ended the run with $CODE"
recovered "crash after the commit"
[ "$ENDED" = after ] || fail "a removal that died after its commit was not completed"
expect_out_has "The removal of patch \`KB400' was completed."

step "a recovery that dies is finished by the run after it"
machine_reset
FIXWRIGHT_FAULTS='DeleteFileA:data7.bin=crash' fw -m "$MANIFEST" -r KB400
FIXWRIGHT_FAULTS='fopen:.bin@3=crash' fw -m "$MANIFEST"
[ "$CODE" = 137 ] || fail "the recovery was not cut short ($CODE): $OUT"
recovered "recovery killed"
[ "$ENDED" = before ] || fail "the twice dead removal was not rolled back"

step "a scratch directory that would not go is deleted by the next run"
machine_reset
FIXWRIGHT_FAULTS='FindFirstFileA:.fwrt=5' fw -m "$MANIFEST" -r KB400
expect_out_has "Successfully removed patch \`KB400'."
[ -n "$(ls -A "$TMP")" ] || fail "the fault did not keep the scratch directory"
recovered "scratch directory left"
[ "$ENDED" = after ] || fail "the removal was not kept"
expect_out <<'END'
KB100
KB200
KB300
END

step "a removal that dies as it takes its lock leaves nothing the next listing cannot find"
# The marker's first write (the run's first), and the making of the scratch
# directory it names.
for rule in 'WriteFile@1=crash' 'mkdir:.fwrt=crash'; do
    machine_reset
    FIXWRIGHT_FAULTS=$rule fw -m "$MANIFEST" -r KB400
    [ "$CODE" = 137 ] || fail "$rule: the crash ended the run with $CODE: $OUT"
    [ -e "$LOCK_FILE" ] || fail "$rule: the dead run left no marker"
    recovered "$rule"
    [ "$ENDED" = before ] || fail "$rule: the dead removal was not rolled back"
done

step "a removal that dies while its service stops has it running again after the listing"
machine_reset
fwmachine service stop WidgetSvc >/dev/null
fwmachine service delete WidgetSvc >/dev/null || die "service delete"
fwmachine service create WidgetSvc "\"$FWMACHINE_BIN\" product --service WidgetSvc --lock WidgetLock --stop-delay 1500" >/dev/null || die "service create"
service_start_and_wait
# The first poll after the service took the stop: the stop runs on while
# the listing looks, its start retry (shortened) ending before it.
FIXWRIGHT_SLEEP_SCALE=10 FIXWRIGHT_FAULTS='QueryServiceStatus@3=crash' fw -m "$MANIFEST" -r KB400
[ "$CODE" = 137 ] || fail "the crash ended the run with $CODE: $OUT"
[ "$(service_status)" = stop-pending ] || fail "the dead run's service is $(service_status)"
FIXWRIGHT_SLEEP_SCALE=10 recovered "killed while the service stopped"
[ "$ENDED" = before ] || fail "the removal killed while the service stopped was not rolled back"

step "kill -9 at $MOMENTS moments of the removal, each followed by a listing"
machine_reset
start=${EPOCHREALTIME/./}
fw -m "$MANIFEST" -r KB400
length=$((${EPOCHREALTIME/./} - start))
before=0 after=0 missed=0
for run in $(seq "$MOMENTS"); do
    machine_reset
    delay=$((length * (run - 1) / MOMENTS + RANDOM % 997))
    fw_start -m "$MANIFEST" -r KB400
    sleep "$(printf '%d.%06d' $((delay / 1000000)) $((delay % 1000000)))"
    kill -9 "$FW_PID" 2>/dev/null
    fw_wait "$FW_PID"
    if [ "$CODE" = 0 ]; then
        missed=$((missed + 1))
        continue
    fi
    recovered "kill at $((delay / 1000)) ms of $((length / 1000))"
    case $ENDED in
    before) before=$((before + 1)) ;;
    after) after=$((after + 1)) ;;
    esac
done
echo "killed runs: $before rolled back, $after completed; $missed ended before the signal"
[ "$before" -gt 0 ] || fail "no killed run was rolled back"
