# Every patch removed with several decoding workers ends as with one: the
# install and backup directories, the manifest, the messages and the log's
# lines in their order, while the workers decode each restore's members and
# those of the restore expected after it.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/longproduct.sh"
product_build
long_product_files 12
long_product_keep_pristine
for threads in 1 4 16; do
    step "$threads worker(s)"
    long_product_reset
    FIXWRIGHT_THREADS=$threads fw -m "$MANIFEST" -R '*'
    expect_code 0
    snapshot "$INSTALL" "install.$threads"
    snapshot "$BACKUP" "backup.$threads"
    cp "$(host "$MANIFEST")" "$E2E_ROOT/snap/manifest.$threads"
    cp "$E2E_ROOT/out" "$E2E_ROOT/snap/out.$threads"
    log_lines "$INSTALL_LOG" >"$E2E_ROOT/snap/log.$threads"
    expect_scratch_gone
done
for threads in 4 16; do
    same_tree "$(snap install.1)" "$(snap install.$threads)" || fail "$threads workers: install directory differs"
    same_tree "$(snap backup.1)" "$(snap backup.$threads)" || fail "$threads workers: backup directory differs"
    for what in manifest out log; do
        cmp -s "$(snap $what.1)" "$(snap $what.$threads)" ||
            fail "$threads workers: $what differs: $(diff "$(snap $what.1)" "$(snap $what.$threads)" | head -10)"
    done
done
grep -qF "Successfully removed patch \`KB200'." "$(snap out.1)" || fail "the removal did not end"
