# A maintenance script whose program is not there: fwcheck warns, and its
# last line says "ready, with 1 warning", not "ready"; with the program
# back it says "ready" again. The removal says which program it could not
# find, and goes on.
. "$E2E_DIR/product.sh"
product_build

step "the scripts' programs are there: ready"
check -m "$MANIFEST" -r KB200
[ "$CODE" = 0 ] || fail "exit code $CODE"
expect_out_lacks "is not there (looked for"
case "$LAST" in "fwcheck: ready: 1 removal planned"*) ;; *) fail "last line: $LAST" ;; esac

step "one program is gone: ready, with a warning"
mv "$(host "$SCRIPTS")/ui-post.sh" "$E2E_ROOT/ui-post.sh"
check -m "$MANIFEST" -r KB200
[ "$CODE" = 0 ] || fail "a missing script program is no error: exit code $CODE"
[ "$LAST" = "fwcheck: ready, with 1 warning: 1 removal planned; read the warning above first" ] ||
    fail "last line: $LAST"
expect_out_has "PostUninstall script 1: its program $SCRIPTS\\ui-post.sh is not there"
check_json -m "$MANIFEST" -r KB200
expect_blocker "warning script-program-missing"
[ "$(plan_query 'd["warnings"]')" = 1 ] || fail "warnings: $(plan_query 'd["warnings"]')"
[ "$(plan_query 'd["ready"]')" = True ] || fail "not ready"


step "the program back: ready again"
mv "$E2E_ROOT/ui-post.sh" "$(host "$SCRIPTS")/ui-post.sh"
check -m "$MANIFEST" -r KB200
case "$LAST" in "fwcheck: ready: 1 removal planned"*) ;; *) fail "last line: $LAST" ;; esac

step "the removal goes on and says which program it could not find"
mv "$(host "$SCRIPTS")/ui-post.sh" "$E2E_ROOT/ui-post.sh"
fw -m "$MANIFEST" -r KB200
expect_code 0
expect_out_has "Execution failed (-1)"
expect_out_has "The program $SCRIPTS\\ui-post.sh of script 1 does not exist."
expect_log_has "$INSTALL_LOG" "[O] The program $SCRIPTS\\ui-post.sh of script 1 does not exist."
expect_out_has "Successfully removed patch \`KB200'."
grep -q '^uninstall present' "$SCRIPT_LOG" || fail "the other script did not run"
