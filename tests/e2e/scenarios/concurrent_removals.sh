# One removal at a time: while a removal runs (held up in the product's
# stop, which takes two seconds), a second run on the same manifest, for
# another patch or for the same one, removes nothing and says why; a
# listing still works. The first removal completes, and the refused one
# succeeds afterwards: the manifest and the disk still agree.
. "$E2E_DIR/product.sh"
product_build --app
bg_fwmachine_ready running product --lock WidgetLock --stop-delay 2000
LOCK_FILE="$(host "$MANIFEST").lock"

step "the first removal holds the lock while the product stops"
# Started as the target starts a program in the background (under Wine
# through its loader); once its output files are open (the standard error
# is opened last), they are renamed out of the way of the runs below, and
# the running program goes on writing to them.
rm -f "$E2E_ROOT/out" "$E2E_ROOT/err"
fw_start -m "$MANIFEST" -r KB400
FIRST=$FW_PID
E2E_BG_PIDS+=("$FIRST")
for i in $(seq 500); do
    [ -e "$E2E_ROOT/err" ] && break
    sleep 0.01
done
mv "$E2E_ROOT/out" "$E2E_ROOT/first.out" && mv "$E2E_ROOT/err" "$E2E_ROOT/first.err" ||
    die "the first removal's output files were not made"
# The marker shows the removal under way (its console output cannot tell:
# the Windows runtime buffers a redirected standard output until exit); the
# product's two-second stop keeps it there while the second runs come.
for i in $(seq 200); do
    [ -e "$LOCK_FILE" ] && break
    sleep 0.05
done
[ -e "$LOCK_FILE" ] || die "no lock marker beside the manifest while a removal runs"

for patch in KB300 KB400; do
    step "a second removal of $patch is refused"
    fw -m "$MANIFEST" -r "$patch"
    expect_code 0
    expect_out <<'END'
Another patch removal of Acme Widget is in progress.
END
done
expect_log_has "$INSTALL_LOG" "[O] Another patch removal of Acme Widget is in progress."

step "a listing still works"
fw -m "$MANIFEST"
expect_code 0
expect_out <<'END'
KB100
KB400
KB300
KB200
END

step "the first removal completes undisturbed"
fw_wait "$FIRST"
[ "$CODE" = 0 ] || fail "the first removal ended with $CODE"
tr -d '\r' <"$E2E_ROOT/first.out" | grep -qxF "Successfully removed patch \`KB400'." ||
    fail "the first removal failed: $(cat "$E2E_ROOT/first.out")"
[ ! -e "$LOCK_FILE" ] || fail "the lock marker was left after the removal"
expect_scratch_gone

step "the refused removal runs now, on the manifest the first one saved"
fw -m "$MANIFEST" -r KB300
expect_code 0
expect_out_has "Successfully removed patch \`KB300'."
fw -m "$MANIFEST"
expect_out <<'END'
KB100
KB200
END
exp=$(expected_tree install.after install.before)
put "$exp" core.dll core2
put "$exp" extra.dat extra2
rm "$exp/plugins/p3.dll"
put "$exp" tool.exe tool0
put "$exp" net.dll net0
mkdir -p "$exp/bin"
put "$exp" bin/net.cfg cfg0
expect_tree "$INSTALL" "$exp"
[ ! -e "$LOCK_FILE" ] || fail "the lock marker was left"
