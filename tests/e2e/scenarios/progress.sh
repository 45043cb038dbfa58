# Progress on a console: with standard error a terminal, a stop that waits
# for the product shows the time left and a restore that runs past a second
# shows its component, files and bytes, each on one line rewritten in place;
# redirected, standard error, standard output and the log hold none of it.
[ "$E2E_TARGET" = wine ] && { echo "e2e: progress needs a pseudo-terminal of the host" >&2; exit 77; }
command -v script >/dev/null || { echo "e2e: no script(1)" >&2; exit 77; }
. "$E2E_DIR/product.sh"
product_build --app
fwmachine service delete WidgetSvc >/dev/null || die "service delete"
fwmachine service create WidgetSvc "\"$FWMACHINE_BIN\" product --service WidgetSvc --lock WidgetLock --stop-delay 2500" >/dev/null ||
    die "service create"
service_start_and_wait
# A large member that takes one decoding worker more than a second.
head -c 40000000 /dev/urandom >"$SRC/core-2/big.bin"
make_archive "$BACKUP\\core-2.bak" "$SRC/core-2" core.dll big.bin --stored extra.dat
cp -a "$FIXWRIGHT_MACHINE" "$E2E_ROOT/machine.before"

# run_on_console: the removal with standard error on a pseudo-terminal
# (its bytes in $E2E_ROOT/tty), standard output in $E2E_ROOT/out.
run_on_console() {
    printf '%q ' "${FW_CMD[@]}" -m "$MANIFEST" -r KB400 >"$E2E_ROOT/cmd.sh"
    printf '>%q\n' "$E2E_ROOT/out" >>"$E2E_ROOT/cmd.sh"
    FIXWRIGHT_THREADS=1 script -qec "bash $E2E_ROOT/cmd.sh" "$E2E_ROOT/tty" >/dev/null 2>&1 ||
        fail "the removal failed on a console: $(cat "$E2E_ROOT/out")"
}

step "on a console"
run_on_console
tty=$(tr '\r' '\n' <"$E2E_ROOT/tty")
grep -aqE '^waiting for Acme Widget to stop: [0-9]+ s left' <<<"$tty" || fail "no wait shown: $tty"
grep -aqE '^core: [0-9]+ of 3 files, [0-9.]+ of 38\.[0-9] MB written' <<<"$tty" ||
    fail "no restore progress shown: $tty"
grep -aq $'\r' "$E2E_ROOT/tty" || fail "the line is not rewritten in place"
expect_out_has "Successfully removed patch \`KB400'."
! grep -q 'written\|s left' "$E2E_ROOT/out" || fail "progress on standard output"
! grep -q 'MB written\|s left' "$(host "$INSTALL_LOG")" || fail "progress in the log"

step "redirected"
rm -rf "$FIXWRIGHT_MACHINE" && cp -a "$E2E_ROOT/machine.before" "$FIXWRIGHT_MACHINE"
service_start_and_wait
FIXWRIGHT_THREADS=1 run_fixwright -m "$MANIFEST" -r KB400 >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
expect_out_has "Successfully removed patch \`KB400'."
[ ! -s "$E2E_ROOT/err" ] || fail "standard error redirected holds: $(cat -A "$E2E_ROOT/err" | head -5)"
! grep -q $'\r' "$E2E_ROOT/out" || fail "a carriage return on redirected output"
