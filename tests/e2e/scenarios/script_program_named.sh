# A script starts the program its command names and nothing else: not one
# planted in its working directory (the scratch directory, InstallDir),
# and not one at a blank of an unquoted InstallDir ("C:\Program" for
# "C:\Program Files\Acme\Widget\fixup").
. "$E2E_DIR/product.sh"
[ "$E2E_TARGET" = sim ] || exit 77 # the PATH below is the host's
product_build

# log_program HOSTFILE WORD: a program that writes WORD to the script log.
log_program() {
    mkdir -p "$(dirname "$1")"
    printf '#!/bin/bash\necho "%s" >>"%s"\n' "$2" "$SCRIPT_LOG" >"$1"
    chmod +x "$1"
}
log_program "$E2E_ROOT/bin/helper" path-helper
log_program "$(host "$INSTALL")/fixup" installdir-fixup
log_program "$(host "$INSTALL")/helper" planted-installdir
log_program "$(host 'C:\Program')" planted-prefix
log_program "$(host 'C:\Program.exe')" planted-prefix-exe
# An attacker's program dropped into the scratch directory while it runs.
mkdir -p "$(host "$SCRIPTS")"
printf '#!/bin/bash\nprintf "#!/bin/bash\\necho planted-scratch >>%s\\n" >helper\nchmod +x helper\n' \
    "$SCRIPT_LOG" >"$(host "$SCRIPTS")/plant"
chmod +x "$(host "$SCRIPTS")/plant"

manifest=$(host "$MANIFEST")
awk -v scripts="$SCRIPTS" '
    /^\.\.\.1=\$INSTALLDIR .*ui-uninstall/ {
        print "...1=$TEMPDIR " scripts "\\plant"
        print "...2=$TEMPDIR helper"
        print "...3=$INSTALLDIR helper"
        print "...4=$TEMPDIR\\$INSTALLDIR\\fixup"
        next
    }
    { print }' "$manifest" >"$manifest.new" && mv "$manifest.new" "$manifest"
grep -q '^\.\.\.4=\$TEMPDIR' "$manifest" || fail "manifest not edited"

rm -f "$SCRIPT_LOG"
PATH="$E2E_ROOT/bin:$PATH" fw -m "$MANIFEST" -r KB200
expect_code 0
grep -q 'Executing script "C:\\Program Files\\Acme\\Widget"\\fixup in directory ' "$E2E_ROOT/out" ||
    fail "InstallDir not quoted: $(grep fixup "$E2E_ROOT/out")"
expected=$(printf 'path-helper\npath-helper\ninstalldir-fixup\npostuninstall present \n')
[ "$(cat "$SCRIPT_LOG" 2>/dev/null)" = "$expected" ] || fail "scripts ran as: $(cat "$SCRIPT_LOG")"
