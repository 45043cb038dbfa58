# The console interrupt, for real: SIGINT (Ctrl-C) reaches a running
# removal at many moments spread over its whole length. Every time the run
# must end with -1 (255) and leave no scratch directory, and the machine
# must be either exactly as before (interrupted before the commit point:
# rolled back) or exactly as after a completed removal (after it).
. "$E2E_DIR/product.sh"
MOMENTS=${FW_E2E_MOMENTS:-60}
FILES=${FW_E2E_FILES:-120}
DOCS=${FW_E2E_DOCS:-20000}
TAIL=$((MOMENTS / 6))
SAVE_MOMENTS=${FW_E2E_SAVE_MOMENTS:-5}

step "a product whose removal takes a while: core 3 -> 2 over $FILES large files"
product_build
files_section=""
for i in $(seq "$FILES"); do
    head -c 100000 /dev/urandom >"$SRC/core-2/data$i.bin"
    head -c 100000 /dev/urandom >"$(host "$INSTALL")/data$i.bin"
    files_section+=".....d$i=data$i.bin"$'\n'
done
make_archive "$BACKUP\\core-2.bak" "$SRC/core-2" core.dll --stored extra.dat --bzip2 $(cd "$SRC/core-2" && ls data*.bin)
# Revision 3 installed the data files too.
awk -v extra="$files_section" '{ print } /^\.\.\.\.\.3=plugins\\p3.dll$/ { printf "%s", extra }' \
    "$(host "$MANIFEST")" >"$E2E_ROOT/m" && mv "$E2E_ROOT/m" "$(host "$MANIFEST")"
# A component KB400 does not touch, recorded at length: saving the manifest
# at the commit point takes a while, so that some interrupts come after it.
{
    printf '.docs\n..CurrentRevision=1\n..Revisions\n...1\n....Files\n'
    seq "$DOCS" | sed 's/.*/.....&=docs\\page&.html/'
} >>"$(host "$MANIFEST")"
snapshot "$INSTALL" install.before
snapshot "$BACKUP" backup.before
cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.before"
rm -rf "$E2E_ROOT/pristine"
cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/pristine"

machine_reset() {
    rm -rf "$FIXWRIGHT_MACHINE"
    cp -a "$E2E_ROOT/pristine" "$FIXWRIGHT_MACHINE"
    rm -rf "$TMP" && mkdir -p "$TMP"
    touch "$E2E_ROOT/reset-stamp"
}

# Waits until the run has made its scratch directory (the removal step has
# begun and the handler is about to be registered); 1 if it ended first.
wait_for_scratch() {
    local found
    shopt -s nullglob
    while :; do
        found=("$TMP"/.fwrt*)
        [ ${#found[@]} -gt 0 ] && break
        kill -0 "$FW_PID" 2>/dev/null || { shopt -u nullglob; return 1; }
    done
    shopt -u nullglob
    return 0
}

now_us() { local t=${EPOCHREALTIME/./}; printf '%s\n' "$((10#$t))"; }

step "an uninterrupted removal, for its length and its end state"
machine_reset
fw_start -m "$MANIFEST" -r KB400
wait_for_scratch || die "the removal ended before it began"
start=$(now_us)
fw_wait "$FW_PID"
length=$(($(now_us) - start))
[ "$CODE" = 0 ] || die "the uninterrupted removal ended with $CODE"
grep -qF "Successfully removed patch \`KB400'." "$E2E_ROOT/out" || die "the removal failed: $(cat "$E2E_ROOT/out")"
snapshot "$INSTALL" install.after
snapshot "$BACKUP" backup.after
cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.after"
echo "removal length: $((length / 1000)) ms"
[ "$length" -ge 100000 ] || fail "the removal is too short ($length us) to interrupt at $MOMENTS moments"

# The manifest is saved through a new file beside it, under the lock the
# commit point holds: the save has begun once the manifest's directory holds
# more than the manifest and the removal's lock marker, or the manifest has
# been replaced. 1 if the run ended first.
wait_for_save() {
    local dir entries
    dir=$(dirname "$(host "$MANIFEST")")
    shopt -s nullglob dotglob
    while :; do
        entries=("$dir"/*)
        [ ${#entries[@]} -gt 2 ] && break
        [ "$(host "$MANIFEST")" -nt "$E2E_ROOT/reset-stamp" ] && break
        kill -0 "$FW_PID" 2>/dev/null || { shopt -u nullglob dotglob; return 1; }
    done
    shopt -u nullglob dotglob
    return 0
}

# judge LABEL: after an interrupted run, checks the machine and sets ENDED
# to before (rolled back), after (completed), missed (the run ended before
# the signal came) or bad.
judge() {
    local label=$1 manifest tail_lines
    ENDED=bad
    if [ "$CODE" = 0 ]; then
        ENDED=missed
        return
    fi
    [ "$CODE" = 255 ] || { fail "$label: exit code $CODE: $(tail -n3 "$E2E_ROOT/out") $(cat "$E2E_ROOT/err")"; return; }
    [ -z "$(ls -A "$TMP")" ] || fail "$label: scratch directory left: $(ls -A "$TMP")"
    [ ! -e "$(host "$MANIFEST").lock" ] || fail "$label: the removal lock marker was left"
    # Once the rollback has begun the console tells it alone: the main
    # thread's own complaints about its refused steps go to the log only.
    tail_lines=$(sed -n '/^Patch removal aborted - commencing rollback$/,$p' "$E2E_ROOT/out")
    [ "$tail_lines" = $'Patch removal aborted - commencing rollback\nRollback complete.' ] ||
        fail "$label: the console after the abort: $tail_lines"
    manifest=$(host "$MANIFEST")
    if cmp -s "$manifest" "$E2E_ROOT/snap/manifest.before"; then
        ENDED=before
        grep -qxF "Rollback complete." "$E2E_ROOT/out" || fail "$label: no rollback message"
        same_tree "$(snap install.before)" "$(host "$INSTALL")" || fail "$label: install directory not restored: $(diff -r "$(snap install.before)" "$(host "$INSTALL")" 2>&1 | head -5)"
        same_tree "$(snap backup.before)" "$(host "$BACKUP")" || fail "$label: backup directory not restored: $(diff -r "$(snap backup.before)" "$(host "$BACKUP")" 2>&1 | head -5)"
        reg_has "$UNINSTALL_KEY\\KB400" || fail "$label: uninstall entry deleted by a rolled-back removal"
    elif cmp -s "$manifest" "$E2E_ROOT/snap/manifest.after"; then
        ENDED=after
        same_tree "$(snap install.after)" "$(host "$INSTALL")" || fail "$label: install directory not as completed"
        same_tree "$(snap backup.after)" "$(host "$BACKUP")" || fail "$label: backup directory not as completed"
        reg_has "$UNINSTALL_KEY\\KB400" && fail "$label: uninstall entry left after a completed removal"
    else
        fail "$label: manifest neither as before nor as after"
    fi
    [ -z "$(fwmachine pending)" ] || fail "$label: reboot operations left: $(fwmachine pending)"
}

before=0 after=0 missed=0 run=0
while [ $((before + after)) -lt "$MOMENTS" ] && [ "$run" -lt $((MOMENTS * 2)) ]; do
    run=$((run + 1))
    # Spread over the whole length, from its start to its very end, with
    # the last TAIL moments packed into its final tenth, where the commit
    # point lies (a run that ends before the signal comes is counted apart
    # and tried again at another moment).
    moment=$(((run - 1) % MOMENTS))
    if [ "$moment" -lt $((MOMENTS - TAIL)) ]; then
        delay=$((length * moment / (MOMENTS - TAIL)))
    else
        delay=$((length * 9 / 10 + length * (moment - MOMENTS + TAIL + 1) / (10 * TAIL)))
    fi
    delay=$((delay + RANDOM % 997))
    machine_reset
    fw_start -m "$MANIFEST" -r KB400
    if ! wait_for_scratch; then
        fail "run $run: ended before the removal began"
        continue
    fi
    sleep "$(printf '0.%06d' "$delay")"
    fw_interrupt "$FW_PID"
    # Every fifth run interrupts twice; the second must change nothing.
    [ $((run % 5)) = 0 ] && fw_interrupt "$FW_PID"
    fw_wait "$FW_PID"
    judge "run $run (at $((delay / 1000)) ms of $((length / 1000)))"
    case $ENDED in
    before) before=$((before + 1)) ;;
    after) after=$((after + 1)) ;;
    missed) missed=$((missed + 1)) ;;
    esac
done
echo "interrupted runs: $before rolled back, $after completed; $missed ended before the signal"
[ $((before + after)) -ge "$MOMENTS" ] || fail "only $((before + after)) runs were interrupted"
[ "$before" -gt 0 ] || fail "no run was interrupted before the commit point"

step "interrupts while the manifest is being saved: the removal completes first"
saved=0 run=0
while [ "$saved" -lt "$SAVE_MOMENTS" ] && [ "$run" -lt $((SAVE_MOMENTS * 3)) ]; do
    run=$((run + 1))
    machine_reset
    fw_start -m "$MANIFEST" -r KB400
    wait_for_save || { fw_wait "$FW_PID"; continue; }
    fw_interrupt "$FW_PID"
    fw_wait "$FW_PID"
    judge "save run $run"
    case $ENDED in
    after) saved=$((saved + 1)) ;;
    before) fail "save run $run: rolled back after the save had begun" ;;
    esac
done
echo "interrupted during the save: $saved of $run runs"
[ $((after + saved)) -gt 0 ] || fail "no run was interrupted after the commit point"
