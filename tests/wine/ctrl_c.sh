# Ctrl-C during a removal, on the real console path: SIGINT to the Wine
# process becomes the console's Ctrl-C event, whose handler rolls the
# journal back and ends the run with -1 (255). Interrupted at a few moments
# spread over the removal, the machine is either as before (rolled back) or
# as after a completed removal, and no scratch directory is left.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
MOMENTS=${FW_WINE_MOMENTS:-6}
FILES=${FW_WINE_FILES:-120}

slow_product_build "$FILES"

# Waits until the run has made its scratch directory; 1 if it ended first.
wait_for_scratch() {
    while ! compgen -G "$TMP/.fwrt*" >/dev/null; do
        kill -0 "$FW_PID" 2>/dev/null || return 1
        sleep 0.01
    done
}

step "an uninterrupted removal, for its length and its end state"
fw_start -m "$MANIFEST" -r KB400
wait_for_scratch || die "the removal ended before it began: $(cat "$E2E_ROOT/out")"
start=$(now_ms)
fw_wait "$FW_PID"
length=$(($(now_ms) - start))
[ "$CODE" = 0 ] && grep -qF "Successfully removed patch \`KB400'." "$E2E_ROOT/out" ||
    die "the removal failed ($CODE): $(cat "$E2E_ROOT/out")"
snapshot "$INSTALL" install.after
snapshot "$BACKUP" backup.after
cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after"
echo "removal length: $length ms"

before=0 after=0
for k in $(seq "$MOMENTS"); do
    machine_restore
    fw_start -m "$MANIFEST" -r KB400
    wait_for_scratch || { fail "run $k ended before the removal began"; continue; }
    delay=$((length * k / (MOMENTS + 1)))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    fw_interrupt "$FW_PID"
    fw_wait "$FW_PID"
    label="run $k (at $delay of $length ms)"
    [ "$CODE" = 0 ] && { after=$((after + 1)); continue; } # ended before the signal came
    # Wine reporting Windows 98 ends a process that exits from any thread
    # but its main one with 1 and "wine client error:...: write: Bad file
    # descriptor", whatever code the exit gave (the NT family keeps it, and
    # so does Windows 98). The handler exits from the console's thread, so
    # there that message stands for its -1; the checks below still apply.
    if [ "$CODE" = 1 ] && [ "$E2E_TARGET" = wine ] && [ "$E2E_WINE_FAMILY" = 9x ] &&
        grep -q '^wine client error:.*Bad file descriptor' "$E2E_ROOT/err"; then
        echo "$label: ended by Wine's thread exit (1), taken as the handler's -1"
        CODE=255
    fi
    [ "$CODE" = 255 ] || { fail "$label: exit code $CODE: $(tail -n3 "$E2E_ROOT/out")"; continue; }
    [ -z "$(ls -A "$TMP")" ] || fail "$label: scratch directory left: $(ls -A "$TMP")"
    if cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"; then
        before=$((before + 1))
        grep -qxF "Rollback complete." "$E2E_ROOT/out" || fail "$label: no rollback message"
        same_tree "$(snap install.before)" "$(host "$INSTALL")" || fail "$label: install directory not restored: $(diff -r "$(snap install.before)" "$(host "$INSTALL")" 2>&1 | head -5)"
        same_tree "$(snap backup.before)" "$(host "$BACKUP")" || fail "$label: backup directory not restored"
        reg_has "$UNINSTALL_KEY\\KB400" || fail "$label: uninstall entry deleted by a rolled-back removal"
    elif cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after"; then
        after=$((after + 1))
        same_tree "$(snap install.after)" "$(host "$INSTALL")" || fail "$label: install directory not as completed"
    else
        fail "$label: manifest neither as before nor as after"
    fi
    [ -z "$(fwmachine pending)" ] || fail "$label: reboot operations left: $(fwmachine pending)"
done
echo "interrupted runs: $before rolled back, $after completed"
[ "$before" -gt 0 ] || fail "no run was interrupted before the commit point"
