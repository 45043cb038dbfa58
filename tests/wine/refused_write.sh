# A write the system refuses is reported, not redirected. The executables
# ask to run as invoker, so Windows never virtualises them: a save the
# system refuses fails instead of landing in the user's VirtualStore. Wine
# virtualises nothing, and as root it ignores the read-only attribute, so
# what can be shown here is the refusal itself, made by another process
# holding the manifest without delete sharing: the removal cannot replace
# it, says so, rolls everything back, and no copy of the manifest appears
# anywhere else.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
product_build
if [ "$E2E_TARGET" = wine ]; then
    grep -qa 'level="asInvoker"' "$(host "$FW_BIN")" || fail "fixwright.exe carries no asInvoker manifest"
fi
hold_start r "$MANIFEST"
fw -m "$MANIFEST" -r KB400
hold_stop
expect_code 0
expect_out_has "Cannot save the manifest \`$MANIFEST'; patch \`KB400' was not removed."
expect_out_lacks "Successfully removed patch"
expect_unchanged
reg_has "$UNINSTALL_KEY\\KB400" || fail "the patch's entry is gone although the removal was not saved"
manifest=$(realpath "$(host "$MANIFEST")")
copies=$(find "$E2E_PREFIX/drive_c" \( -iname '.manifest.hive*' -o -ipath '*VirtualStore*' \) -print |
    while read -r found; do [ "$(realpath "$found")" = "$manifest" ] || echo "$found"; done)
[ -z "$copies" ] || fail "the refused save went elsewhere: $copies"
expect_scratch_gone
