# An unknown letter or an argument without a dash: the message, the usage
# text, exit code 1, and the arguments after it are not acted on.
. "$E2E_DIR/product.sh"
product_build
for bad in -x remove --r; do
    step "invalid parameter $bad"
    fw -m "$MANIFEST" "$bad" -r KB400
    expect_code 1
    head -n1 "$E2E_ROOT/out" | cmp -s - <(printf 'Invalid parameter: %s\n' "$bad") ||
        fail "first line: $(head -n1 "$E2E_ROOT/out")"
    expect_out_has "Usage: $FW_BIN <options>"
    expect_out_lacks "Uninstalling"
done
expect_unchanged
expect_no_file "$INSTALL_LOG"
