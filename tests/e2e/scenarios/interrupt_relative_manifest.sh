# A Ctrl-C while a maintenance script runs, with the manifest found by a
# relative path (run from its directory without -m, and from a directory
# below it, found as ..\.manifest.hive): the script runs in InstallDir, so
# the current directory is not the run's while the console handler rolls
# back, yet it deletes the removal lock beside the manifest, and never a
# file of that name in another directory.
. "$E2E_DIR/product.sh"
product_build
READY="$E2E_ROOT/in-script"
# The script the interrupt comes in: it says it runs, then takes a while.
cat >"$(host "$SCRIPTS")/ui-uninstall.sh" <<SCRIPT
#!/bin/bash
: >"$READY"
sleep 2
SCRIPT
chmod +x "$(host "$SCRIPTS")/ui-uninstall.sh"
MANIFEST_DIR=$(dirname "$(host "$MANIFEST")")
mkdir -p "$MANIFEST_DIR/below"
# What "..\.manifest.hive.lock" names from InstallDir.
DECOY="$(dirname "$(host "$INSTALL")")/.manifest.hive.lock"

for from in "$MANIFEST_DIR" "$MANIFEST_DIR/below"; do
    step "interrupted in the script, run from ${from#"$MANIFEST_DIR"}"
    rm -f "$READY"
    printf 'not the lock\n' >"$DECOY"
    cd "$from" || die "cd $from"
    fw_start -r KB200
    cd "$E2E_ROOT" || die "cd back"
    for _ in $(seq 400); do
        [ -e "$READY" ] && break
        kill -0 "$FW_PID" 2>/dev/null || break
        sleep 0.02
    done
    [ -e "$READY" ] || die "the script did not run: $(cat "$E2E_ROOT/out")"
    fw_interrupt "$FW_PID"
    wait "$FW_PID"
    CODE=$?
    expect_code 255
    expect_out_has "Patch removal aborted - commencing rollback"
    expect_out_has "Rollback complete."
    [ ! -e "$(host "$MANIFEST").lock" ] || fail "the lock beside the manifest was left"
    [ "$(cat "$DECOY")" = "not the lock" ] || fail "another directory's file was deleted"
    sleep 2.2 # the script ends
    expect_unchanged
    expect_scratch_gone
done
