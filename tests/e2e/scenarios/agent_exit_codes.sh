# With -e the run ends with the exit code a deployment agent reads, one per
# outcome; without it the same runs end as before (0, or -1 when
# interrupted). A POSIX shell, and Wine's loader, see a code modulo 256.
. "$E2E_DIR/product.sh"
product_build --app
if [ "$E2E_TARGET" = sim ]; then
    rm -rf "$E2E_ROOT/pristine"
    cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"
fi
# expect_agent_code CODE: the run's exit code as the shell sees CODE.
expect_agent_code() { expect_code $(($1 % 256)); }

step "on any target, one after the other: 1605, 1603, 0"
fw -e -m "$MANIFEST" -r KB999 -R KB9
expect_agent_code 1605
expect_out_has "No installed patch matches \`KB9'."
corrupt_archive "$BACKUP\\core-2.bak"
fw -e -m "$MANIFEST" -r KB400
expect_agent_code 1603
expect_tree "$INSTALL" install.before
cmp -s "$E2E_ROOT/snap/manifest.before" "$(host "$MANIFEST")" || fail "manifest changed"
cp "$(snap backup.before)/core-2.bak" "$(host "$BACKUP")/core-2.bak"
fw -e -m "$MANIFEST" -r KB400
expect_agent_code 0
expect_out_has "Successfully removed patch \`KB400'."

LOCK_FILE="$(host "$MANIFEST").lock"

# The simulated machine goes back whole; a Wine prefix is a running system,
# so there the product's processes end and what the removals change (files,
# manifest, lock, uninstall entries, scratch) is put back.
machine_reset() {
    if [ "$E2E_TARGET" = sim ]; then
        e2e_end_machine_processes
        rm -rf "$FIXWRIGHT_MACHINE" && cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
        return
    fi
    local pid kb
    fwmachine service stop WidgetSvc >/dev/null 2>&1
    for pid in "${E2E_BG_PIDS[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
    E2E_BG_PIDS=()
    rm -rf "$(host "$INSTALL")" "$(host "$BACKUP")" "$LOCK_FILE"
    cp -a "$(snap install.before)" "$(host "$INSTALL")"
    cp -a "$(snap backup.before)" "$(host "$BACKUP")"
    cp "$E2E_ROOT/snap/manifest.before" "$(host "$MANIFEST")"
    for kb in KB100 KB200 KB300 KB400; do
        fwmachine reg set "$UNINSTALL_KEY\\$kb" DisplayName REG_SZ "Acme Widget $kb" || die "reg set"
    done
    rm -rf "$TMP" && mkdir -p "$TMP"
}

step "outcomes of runs that finish: each with -e, and 0 without it"
# label | set-up | arguments | agent code | a line of the output
while IFS='|' read -r label setup args code line; do
    for with in -e ""; do
        machine_reset
        eval "$setup"
        eval "fw $with -m \"\$MANIFEST\" $args"
        if [ -n "$with" ]; then expect_agent_code "$code"; else expect_code 0; fi
        [ -z "$line" ] || expect_out_has "$line"
        [ "$E2E_FAILED" = 0 ] || die "$label ${with:-without -e}"
    done
done <<'END'
removed|:|-r KB400|0|Successfully removed patch `KB400'.
every match removed|:|-R KB|0|Successfully removed patch `KB200'.
listing only|:|-l KB1|0|KB100
no such patch|:|-r KB999|1605|Couldn't find patch `KB999' to remove.
pattern matches nothing|:|-R KB9|1605|
empty pattern|:|-R ""|1605|
one found, one not|:|-r KB999 -R KB400|0|Successfully removed patch `KB400'.
rolled back|corrupt_archive "$BACKUP\\core-2.bak"|-r KB400|1603|Rollback complete.
third of a walk rolled back|corrupt_archive "$BACKUP\\net-0.bak"|-R KB|1603|Rollback complete.
missing backups|rm "$(host "$BACKUP\\core-2.bak")"|-r KB400|1603|missing backups.
forced, a component put back|corrupt_archive "$BACKUP\\core-2.bak"|-f -r KB400|1603|stays listed
END

step "files in use wait for the restart: 3010"
machine_reset
P3="$INSTALL\\plugins\\p3.dll"
hold_files r "$P3"
fw -e -m "$MANIFEST" -r KB400
expect_agent_code 3010
expect_out_has "1 file(s) in use wait for the next restart of Windows"
release_files

# A removal held up in the product's two-second stop, started in the
# background; waits until it holds the removal lock.
start_held_removal() {
    machine_reset
    bg_fwmachine_ready running product --lock WidgetLock --stop-delay 2000
    fw_start "$@" -m "$MANIFEST" -r KB400
    E2E_BG_PIDS+=("$FW_PID")
    for i in $(seq 200); do
        [ -e "$LOCK_FILE" ] && [ -n "$(ls -A "$TMP")" ] && return
        sleep 0.05
    done
    die "no lock marker beside the manifest while a removal runs"
}

step "another removal in progress: 1618"
start_held_removal
mv "$E2E_ROOT/out" "$E2E_ROOT/first.out"
fw -e -m "$MANIFEST" -r KB300
expect_agent_code 1618
expect_out_has "Another patch removal of Acme Widget is in progress."
fw_wait "$FW_PID"
expect_agent_code 0

step "interrupted and rolled back: 1602 with -e, -1 without"
for with in -e ""; do
    start_held_removal $with
    sleep 0.3 # inside the product's stop
    fw_interrupt "$FW_PID"
    fw_wait "$FW_PID"
    if [ -n "$with" ]; then expect_agent_code 1602; else expect_code 255; fi
    grep -qF "Rollback complete." "$E2E_ROOT/out" || fail "no rollback: $(cat "$E2E_ROOT/out")"
    expect_unchanged
done
