# fwcheck changes nothing: run with every call that writes failing under
# the fault switch (a file stream's writes too; the console's streams are
# left alone), it reports exactly what it reports without faults, and
# the whole machine (files, registry, services) is byte for byte as before.
sim_only "the fault switch and the machine's whole tree are the simulation's"
. "$E2E_DIR/product.sh"
product_build --service

# Every call of the machine that creates, changes or deletes something.
writers="DeleteFileA CreateDirectoryA RemoveDirectoryA MoveFileExA SetFileAttributesA WriteFile
    CreateFileMappingA RegCreateKeyExA RegSetValueExA RegDeleteValueA RegDeleteKeyA CreateServiceA
    DeleteService ControlService StartServiceA SetServiceStatus CreateEventA SetEvent ResetEvent
    CreateProcessA TerminateProcess mkdir rename remove fwrite fputs fprintf fflush fclose _commit"
faults=""
for call in $writers; do
    case "$call" in
    mkdir | rename | remove) faults+="$call=13;" ;; # errno EACCES
    fwrite | fputs | fprintf | fflush | fclose | _commit) faults+="$call=28;" ;; # ENOSPC
    *) faults+="$call=5;" ;;                        # ERROR_ACCESS_DENIED
    esac
done
faults=${faults%;}

# A file held now and a damaged backup, so that every probe has work.
bg_fwmachine_ready running product --hold "$INSTALL\\ui.dll:r"
corrupt_archive "$BACKUP\\net-0.bak"
machine_before="$E2E_ROOT/machine.before"
cp -a "$FIXWRIGHT_MACHINE" "$machine_before"

set -f # "-R *" is fwcheck's pattern, not the shell's
for args in "" "-R *" "-r KB400 -f" "--list" "--json" "-R KB --json" "--list --json"; do
    step "fwcheck -m MANIFEST $args"
    # shellcheck disable=SC2086 # the words of $args are the options
    check -m "$MANIFEST" $args
    expected_code=$CODE
    cp "$E2E_ROOT/out" "$E2E_ROOT/expected.out"
    # shellcheck disable=SC2086
    FIXWRIGHT_FAULTS="$faults" fwcheck -m "$MANIFEST" $args >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    CODE=$?
    [ "$CODE" = "$expected_code" ] || fail "under faults: exit code $CODE, expected $expected_code ($(head -c 500 "$E2E_ROOT/err"))"
    cmp -s "$E2E_ROOT/expected.out" "$E2E_ROOT/out" ||
        fail "under faults the report differs: $(diff "$E2E_ROOT/expected.out" "$E2E_ROOT/out" | head -10)"
done
set +f
same_tree "$machine_before" "$FIXWRIGHT_MACHINE" ||
    fail "the machine changed: $(diff -r --no-dereference "$machine_before" "$FIXWRIGHT_MACHINE" 2>&1 | head -10)"
[ "$(service_status)" = running ] || fail "the service is $(service_status)"
# The faults did fire: the same rules make a writer fail.
FIXWRIGHT_FAULTS="$faults" fwmachine reg set 'HKLM\SOFTWARE\Probe' v REG_SZ x 2>/dev/null &&
    fail "the fault rules do not fail a registry write"
