# A dead removal's journal is outside input to the run that finishes it.
# Another account appends to the journal's lists (a file of root's to
# delete, a copy of its own to put anywhere) of a journal left where it
# could write (as runs made them before their scratch directories were
# private), and a marker names an arbitrary directory: the next plain
# listing refuses to finish the removal, says why and what to check, keeps
# the marker and changes nothing. Once the marker names a journal of the
# program's own again, the listing finishes it.
. "$E2E_DIR/product.sh"
. "$E2E_DIR/attack.sh"
attack_setup
product_build
attack_victim 'C:\Victim'
LOCK_FILE="$(host "$MANIFEST").lock"

# dies_in_kb400: KB400's removal dies after its first copy into the journal.
dies_in_kb400() {
    FIXWRIGHT_FAULTS='DeleteFileA:p3.dll=crash' fw -m "$MANIFEST" -r KB400
    [ "$CODE" = 137 ] || die "the removal did not die: $CODE $OUT"
    [ -e "$LOCK_FILE" ] || die "the dead run left no marker"
    SCRATCH_HOST=$(ls -d "$TMP_HOST"/.fwrt*)
    JOURNAL_HOST="$SCRATCH_HOST/journal"
    [ -f "$JOURNAL_HOST/NEWFILES" ] || die "no journal in $SCRATCH_HOST"
}

# refused WHAT: the listing refuses, keeps the marker and changes nothing.
refused() {
    local label=$1 before_tmp
    before_tmp=$(cd "$TMP_HOST" && find . -printf '%p %s %m\n' | LC_ALL=C sort)
    snapshot "$INSTALL" install.dead
    fw -m "$MANIFEST"
    expect_out_has "cannot be trusted"
    expect_out_has "then delete \`$MANIFEST.lock' to allow removals again."
    [ -e "$LOCK_FILE" ] || fail "$label: the marker is gone"
    expect_victim_whole
    expect_tree "$INSTALL" install.dead
    [ "$(cd "$TMP_HOST" && find . -printf '%p %s %m\n' | LC_ALL=C sort)" = "$before_tmp" ] ||
        fail "$label: the scratch directory changed"
    [ -z "$(fwmachine pending)" ] || fail "$label: reboot operations: $(fwmachine pending)"
}

step "entries another account appended to a dead journal left open"
dies_in_kb400
attack_keep
# As the scratch directories of earlier runs inherited TMP's access.
chmod 1777 "$SCRATCH_HOST" "$JOURNAL_HOST"
chmod 0666 "$JOURNAL_HOST"/NEWFILES
# Level 0: undone by any rollback, whatever level the removal had reached.
as_attacker bash -c "printf '0\tC:\\Victim\\precious.txt\n' >>'$JOURNAL_HOST/NEWFILES'" ||
    die "the attacker could not append"
refused "appended entries"
expect_out_lacks "rolled back"

step "a marker naming an arbitrary directory"
attack_reset
printf 'C:\\Victim\\journal\r\nscratch C:\\Victim\r\npatch KB400\r\ndone\r\n' >"$LOCK_FILE"
refused "a marker naming C:\\Victim"
expect_out_has "\`C:\\Victim' being not a scratch directory this program makes"

step "the journal made by the program is finished by the next listing"
attack_reset
fw -m "$MANIFEST"
expect_code 0
expect_out_has "The unfinished removal of patch \`KB400' was rolled back."
[ ! -e "$LOCK_FILE" ] || fail "the marker is still there"
expect_tree "$INSTALL" install.before
expect_tmp_empty
expect_victim_whole
