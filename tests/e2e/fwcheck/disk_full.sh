# A volume without room for what a backup declares: fwcheck names it as an
# error beforehand, and the removal checks each archive's declared lengths
# against the free space before it writes, says where room is short, fails
# the extraction with 67 and rolls back with nothing written.
. "$E2E_DIR/product.sh"
sim_only "the fault switch makes the simulated volume full"
product_build

step "a full volume: fwcheck names it"
FIXWRIGHT_FAULTS='GetDiskFreeSpaceExA=112' check_json -m "$MANIFEST" -r KB400
[ "$CODE" = 1 ] || fail "fwcheck exit code $CODE on a full volume"
expect_blocker "error disk-full"
FIXWRIGHT_FAULTS='GetDiskFreeSpaceExA=112' check -m "$MANIFEST" -r KB400
expect_out_has "C:\\Acme\\Backup\\core-0.bak: its members declare 6 bytes for C:\\, where 0 are free"

step "the removal refuses before writing and rolls back"
FIXWRIGHT_FAULTS='GetDiskFreeSpaceExA=112' fw -m "$MANIFEST" -r KB400
expect_code 0
# The backups before the last write nothing the last one writes again:
# the first archive short of room is core-2, with its two members.
expect_out_has "Not enough free space on C:\\: the archive's members need 13 bytes, 0 are free.
Failed to extract archive \`C:\\Acme\\Backup\\core-2.bak': error 67"
expect_out_has "Rollback complete."
expect_log_has "$INSTALL_LOG" "[O] Not enough free space on C:\\: the archive's members need 13 bytes, 0 are free."
expect_unchanged

step "with room, the same removal goes through"
check -m "$MANIFEST" -r KB400
[ "$CODE" = 0 ] || fail "fwcheck exit code $CODE with room: $OUT"
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
