# The console interrupt, for real: SIGINT (Ctrl-C) reaches a running
# removal at many moments spread over its whole length. Every time the run
# must end with -1 (255) and leave no scratch directory, and the machine
# must be either exactly as before (interrupted before the commit point:
# rolled back) or exactly as after a completed removal (after it).
. "$E2E_DIR/product.sh"
. "$E2E_DIR/longproduct.sh"
MOMENTS=${FW_E2E_MOMENTS:-60}
FILES=${FW_E2E_FILES:-250}
DOCS=${FW_E2E_DOCS:-20000}
TAIL=$((MOMENTS / 6))
SAVE_MOMENTS=${FW_E2E_SAVE_MOMENTS:-5}

step "a product whose removal takes a while: core 3 -> 2 over $FILES large files"
product_build
long_product_files "$FILES"
# A component KB400 does not touch, recorded at length: saving the manifest
# at the commit point takes a while, so that some interrupts come after it.
{
    printf '.docs\n..CurrentRevision=1\n..Revisions\n...1\n....Files\n'
    seq "$DOCS" | sed 's/.*/.....&=docs\\page&.html/'
} >>"$(host "$MANIFEST")"
long_product_keep before
long_product_keep_pristine

machine_reset() {
    long_product_reset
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
long_product_keep after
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
    local label=$1 tail_lines
    ENDED=bad
    # With -e a lone -r interrupted after its commit point ends as the
    # removal it completed (0); one rolled back with 1602 (66 modulo 256).
    if [ "$AGENT" = 1 ] && [ "$CODE" = 0 ] && grep -q '^Interrupted after the removal' "$E2E_ROOT/out"; then
        :
    elif [ "$CODE" = 0 ]; then
        ENDED=missed
        return
    elif [ "$AGENT" = 1 ]; then
        [ "$CODE" = 66 ] || { fail "$label: -e exit code $CODE: $(tail -n3 "$E2E_ROOT/out") $(cat "$E2E_ROOT/err")"; return; }
    else
        [ "$CODE" = 255 ] || { fail "$label: exit code $CODE: $(tail -n3 "$E2E_ROOT/out") $(cat "$E2E_ROOT/err")"; return; }
    fi
    [ -z "$(ls -A "$TMP")" ] || fail "$label: scratch directory left: $(ls -A "$TMP")"
    [ ! -e "$(host "$MANIFEST").lock" ] || fail "$label: the removal lock marker was left"
    long_product_ended "$label"
    # Once the rollback has begun the console tells it alone: the main
    # thread's own complaints about its refused steps go to the log only.
    # An interrupt after the commit point rolls nothing back and says so.
    case $ENDED in
    before)
        [ "$AGENT" = 0 ] || [ "$CODE" = 66 ] || fail "$label: rolled back, but -e ended with $CODE"
        tail_lines=$(sed -n '/^Patch removal aborted - commencing rollback$/,$p' "$E2E_ROOT/out")
        [ "$tail_lines" = $'Patch removal aborted - commencing rollback\nRollback complete.' ] ||
            fail "$label: the console after the abort: $tail_lines"
        ;;
    after)
        [ "$AGENT" = 0 ] || [ "$CODE" = 0 ] || fail "$label: completed, but -e ended with $CODE"
        tail_lines=$(sed -n '/^Successfully removed patch/,$p' "$E2E_ROOT/out")
        [ "$tail_lines" = "Successfully removed patch \`KB400'."$'\n\n'"Interrupted after the removal of patch \`KB400' had completed; nothing was rolled back." ] ||
            fail "$label: the console after the commit point: $tail_lines"
        ;;
    esac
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
    # Every third run asks for the deployment agents' exit codes.
    AGENT=0
    [ $((run % 3)) = 0 ] && AGENT=1
    if [ "$AGENT" = 1 ]; then fw_start -e -m "$MANIFEST" -r KB400; else fw_start -m "$MANIFEST" -r KB400; fi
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
    missed)
        missed=$((missed + 1))
        # Late in the removal, a run that ended before the signal means the
        # removal is shorter now than when it was measured (the machine's
        # load changes): the moments are spread over a little less than
        # this delay from here on, or too many would come after the end.
        if [ $((delay * 2)) -gt "$length" ] && [ $((delay * 95 / 100)) -lt "$length" ]; then
            length=$((delay * 95 / 100))
        fi
        ;;
    esac
done
echo "interrupted runs: $before rolled back, $after completed; $missed ended before the signal (moments over $((length / 1000)) ms at the end)"
[ $((before + after)) -ge "$MOMENTS" ] || fail "only $((before + after)) runs were interrupted"
[ "$before" -gt 0 ] || fail "no run was interrupted before the commit point"

step "interrupts while the manifest is being saved: the removal completes first"
saved=0 run=0
while [ "$saved" -lt "$SAVE_MOMENTS" ] && [ "$run" -lt $((SAVE_MOMENTS * 3)) ]; do
    run=$((run + 1))
    machine_reset
    # Every third run asks for the deployment agents' exit codes.
    AGENT=0
    [ $((run % 3)) = 0 ] && AGENT=1
    if [ "$AGENT" = 1 ]; then fw_start -e -m "$MANIFEST" -r KB400; else fw_start -m "$MANIFEST" -r KB400; fi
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
