# A removal killed outright (kill -9: no handler runs, the system closes its
# handles) at moments spread over its length, then a listing: the listing
# finds the dead run's marker no longer held, finishes the removal first,
# and the machine ends exactly as before the removal or as after it, with
# no marker and no scratch directory left. Under Wine this checks what the
# simulated machine assumes: a dead process's open marker no longer locks.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
MOMENTS=${FW_WINE_MOMENTS:-6}
FILES=${FW_WINE_FILES:-120}
MARKER="$(host "$MANIFEST").lock"

slow_product_build "$FILES"

# Waits until the run holds its marker; 1 if it ended first.
wait_for_marker() {
    while [ ! -e "$MARKER" ]; do
        kill -0 "$FW_PID" 2>/dev/null || return 1
        sleep 0.01
    done
}

step "an uninterrupted removal, for its length and its end state"
fw_start -m "$MANIFEST" -r KB400
wait_for_marker || die "the removal ended before it began: $(cat "$E2E_ROOT/out")"
start=$(now_ms)
fw_wait "$FW_PID"
length=$(($(now_ms) - start))
[ "$CODE" = 0 ] && grep -qF "Successfully removed patch \`KB400'." "$E2E_ROOT/out" ||
    die "the removal failed ($CODE): $(cat "$E2E_ROOT/out")"
[ ! -e "$MARKER" ] || fail "a completed removal left its marker"
snapshot "$INSTALL" install.after
snapshot "$BACKUP" backup.after
cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after"
echo "removal length: $length ms"

before=0 after=0 recovered=0
for k in $(seq "$MOMENTS"); do
    machine_restore
    fw_start -m "$MANIFEST" -r KB400
    wait_for_marker || { fail "run $k ended before the removal began"; continue; }
    delay=$((length * k / (MOMENTS + 1)))
    sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
    kill -9 "$FW_PID" 2>/dev/null
    fw_wait "$FW_PID" 2>/dev/null
    label="run $k (killed at $delay of $length ms)"
    # The system may take a moment to close a killed process's handles.
    sleep 0.5
    fw -m "$MANIFEST"
    [ "$CODE" = 0 ] || { fail "$label: the listing after it failed ($CODE): $(tail -n3 "$E2E_ROOT/out")"; continue; }
    grep -qF "Found an unfinished removal of" "$E2E_ROOT/out" && recovered=$((recovered + 1))
    [ ! -e "$MARKER" ] || fail "$label: the marker is left after the listing"
    [ -z "$(ls -A "$TMP")" ] || fail "$label: scratch directory left: $(ls -A "$TMP")"
    if cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"; then
        before=$((before + 1))
        same_tree "$(snap install.before)" "$(host "$INSTALL")" || fail "$label: install directory not restored: $(diff -r "$(snap install.before)" "$(host "$INSTALL")" 2>&1 | head -5)"
        same_tree "$(snap backup.before)" "$(host "$BACKUP")" || fail "$label: backup directory not restored"
        reg_has "$UNINSTALL_KEY\\KB400" || fail "$label: uninstall entry deleted by a rolled-back removal"
    elif cmp -s "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after"; then
        after=$((after + 1))
        same_tree "$(snap install.after)" "$(host "$INSTALL")" || fail "$label: install directory not as completed"
        same_tree "$(snap backup.after)" "$(host "$BACKUP")" || fail "$label: backup directory not as completed"
    else
        fail "$label: manifest neither as before nor as after"
    fi
    [ -z "$(fwmachine pending)" ] || fail "$label: reboot operations left: $(fwmachine pending)"
done
echo "killed runs: $before rolled back, $after completed, $recovered finished by the listing"
[ "$recovered" -gt 0 ] || fail "no killed run left a removal for the listing to finish"
