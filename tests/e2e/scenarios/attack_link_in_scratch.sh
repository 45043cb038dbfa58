# A link planted in the live scratch directory, pointing at a tree of
# root's, while a removal runs: the attacker (another account) tries at each
# script of the removal and all along in the background, and a link that
# lands there anyway (made by root, as by a script of the removal) is
# deleted as a link when the scratch directory goes. Either way the link's
# target tree is untouched.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/attack.sh"
attack_setup
product_build
attack_victim 'C:\Victim'
ATTACK_STEP() { attack_plant "$TMP_HOST" "$1" "$VICTIM_HOST"; }
attack_keep

# removes_kb200 WHO: KB200's removal succeeds, its scripts ran, the victim is
# whole and the scratch directory is gone.
removes_kb200() {
    fw -m "$MANIFEST" -r KB200
    expect_code 0
    expect_out_has "Successfully removed patch \`KB200'."
    [ "$(wc -l <"$SCRIPT_LOG" 2>/dev/null)" = 2 ] || fail "$1: the scripts did not both run"
    expect_victim_whole
    expect_tmp_empty
}

step "the attacker plants links at each script and all along"
attack_hook_scripts
attack_loop_start
removes_kb200 attacker
attack_loop_stop

step "a link that lands as root's is removed as a link"
attack_reset
ATTACKER=root ATTACKER_GROUP=root attack_hook_scripts
removes_kb200 root
grep -q '^link ' "$ATTACK_LOG" || fail "root could not plant its link: $(cat "$ATTACK_LOG")"
