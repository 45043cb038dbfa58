# A file a backup restores, held by another program without any sharing:
# the journal cannot copy it, so the removal refuses it and rolls back.
# Beside the specified failure line, one line names the file, says that
# another program holds it without sharing, and that closing it and
# running again will do; fwcheck names it as a blocker beforehand, and
# once the program is closed the same removal goes through.
. "$E2E_DIR/product.sh"
sim_only "fwmachine hold keeps the file through the simulated machine's share modes"
product_build
README="$INSTALL\\readme.txt"
# core's first backup also restores the readme, which no revision lists:
# it is written by the extraction alone.
put "$SRC/core-0" readme.txt "Acme Widget"
make_archive "$BACKUP\\core-0.bak" "$SRC/core-0" core.dll readme.txt
snapshot "$BACKUP" backup.before

hold_files none "$README"

step "fwcheck names the held file as a blocker"
check_json -m "$MANIFEST" -r KB400
[ "$CODE" = 1 ] || fail "fwcheck exit code $CODE, expected 1"
expect_blocker "error file-unreadable"
[ "$(plan_query '[b["path"] for c in d["patches"][0]["components"] for b in c["blockers"] if b["kind"] == "file-unreadable"]')" = "$README" ] ||
    fail "the blocker does not name $README"
check -m "$MANIFEST" -r KB400
expect_out_has "$README is in use by another program, which does not share it"
expect_out_has "close that program and run again"

step "the removal says why it fails, and rolls back"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "$README is in use by another program, which does not share it, so it cannot be kept to put back: close that program and run the removal again.
Failed to extract archive \`C:\\Acme\\Backup\\core-0.bak': error 66

Patch removal aborted - commencing rollback
Rollback complete."
expect_log_has "$INSTALL_LOG" "[O] $README is in use by another program, which does not share it, so it cannot be kept to put back: close that program and run the removal again."
expect_log_has "$INSTALL_LOG" "[O] Failed to extract archive \`C:\\Acme\\Backup\\core-0.bak': error 66"
release_files
expect_unchanged
expect_scratch_gone

step "closed, the same removal goes through"
check -m "$MANIFEST" -r KB400
[ "$CODE" = 0 ] || fail "fwcheck exit code $CODE once the file is free: $OUT"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
expect_out_lacks "in use by another program"
