# Another account tries to add a file and a link to every directory of a
# live removal's scratch directory (the journal and its copies among them):
# at the Uninstall script, before any file changes, at the PostUninstall
# script, after the restore, and all along in the background. The scratch
# directory is private, so nothing lands, and the removal is as always.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/attack.sh"
attack_setup
product_build
attack_victim 'C:\Victim'
ATTACK_STEP() { attack_plant "$TMP_HOST" "$1" "$VICTIM_HOST"; }
attack_hook_scripts
attack_loop_start
fw -m "$MANIFEST" -r KB200
attack_loop_stop
expect_code 0
expect_out_has "Successfully removed patch \`KB200'."
[ "$(wc -l <"$SCRIPT_LOG" 2>/dev/null)" = 2 ] || fail "the scripts did not both run"
expect_attack_failed
expect_victim_whole
expect_tmp_empty
