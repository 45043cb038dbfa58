# fwcheck on a product whose deepest paths are 259 characters: ready, as
# the removal is; a held file of that length, which the removal can only
# replace through a longer name beside it, is named before anything
# changes, and the removal then fails as said; a TMP too deep for the
# journal's paths is named too.
. "$E2E_DIR/deepproduct.sh"
deep_product_build

step "every path fits: ready"
check -m "$MANIFEST" -r KB1
[ "$CODE" = 0 ] || fail "fwcheck exit code $CODE: $(tail -n 20 "$E2E_ROOT/out")"
check_json -m "$MANIFEST" -r KB1
[ "$(blocker_kinds)" = "" ] || fail "blockers: $(blocker_kinds)"

step "a held 259-character file has no room for its replacement: named, and the removal fails"
bg_fwmachine_ready running product --hold "$INSTALL\\$CORE:r"
check_json -m "$MANIFEST" -r KB1
[ "$CODE" = 1 ] || fail "fwcheck exit code $CODE"
expect_blocker "error path-too-long"
check -m "$MANIFEST" -r KB1
expect_out_has "leaves no room for the file that replaces it at the reboot"
# Wine takes a path past 259 characters that Windows refuses, so there the
# replacement beside the held file is made and the removal goes through.
if [ "$E2E_TARGET" = sim ]; then
    fw -m "$MANIFEST" -r KB1
    expect_out_has "Rollback complete."
    expect_tree "$INSTALL" install.before
fi
kill "$BG_PID"
wait "$BG_PID" 2>/dev/null

step "a TMP too deep for the journal's paths is named"
deep_tmp="C:\\$(printf 't%.0s' $(seq 120))\\$(printf 'u%.0s' $(seq 110))"
mkdir -p "$(host "$deep_tmp")"
set_tmp "$deep_tmp"
check_json -m "$MANIFEST" -r KB1
expect_blocker "warning path-too-long"
check -m "$MANIFEST" -r KB1
expect_out_has "the removal would run without a journal"
