# The uninstall front end as the control panel uses it: -u points the
# product's entry at bin\fwunist.exe beside fixwright; running that entry
# removes every patch (fixwright -e -R "*" from the tools' directory, which
# finds the manifest above it), then, only when the manifest lists no patch
# any more, runs the product's own command (a REG_EXPAND_SZ, expanded) and
# ends with its exit code; else it names the patches left and ends with
# 1603. A missing fixwright.exe, subkey or Fixwright_Uninst is said clearly
# and nothing runs.
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
[ -n "${FWUNIST_BIN:-}" ] || { echo "e2e: FWUNIST_BIN names no front end" >&2; exit 77; }
product_build
# The product's patch tools live in <dir>\bin, the manifest in <dir>.
TOOLS='C:\Acme\Manifest\bin'
install_tool fixwright "$TOOLS"
install_tool fwunist "$TOOLS"
install_tool fwmachine "$TOOLS"
KEY="$UNINSTALL_KEY\\AcmeWidget"
# The product's own uninstaller: here it deletes the product's entry.
export ACME_TOOLS=$TOOLS
fwmachine reg set "$KEY" UninstallString REG_EXPAND_SZ \
    "\"%ACME_TOOLS%\\fwmachine.exe\" reg delete \"$KEY\"" || die "reg set"
FRONT_END="$TOOLS\\fwunist.exe"

step "what is missing is said, and nothing runs"
fwmachine reg set "$UNINSTALL_KEY\\NotRedirected" UninstallString REG_SZ 'C:\x\uninst.exe' || die "reg set"
while read -r key said; do
    program "$FRONT_END" "$key"
    expect_code 1
    expect_err_has "$said"
done <<'END'
NoSuchProduct the product's uninstall entry HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\NoSuchProduct is missing
NotRedirected the uninstall entry NotRedirected holds no Fixwright_Uninst
END
mv "$(host "$TOOLS")/fixwright.exe" "$(host "$TOOLS")/fixwright.away"
fw -m "$MANIFEST" -u AcmeWidget
program "$FRONT_END" AcmeWidget
expect_code 1
expect_err_has "fixwright.exe is missing: the front end needs fixwright beside it"
mv "$(host "$TOOLS")/fixwright.away" "$(host "$TOOLS")/fixwright.exe"
fw -m "$MANIFEST" -U AcmeWidget
expect_code 0
expect_unchanged
reg_has "$KEY" || fail "the product's entry is gone"
# That -u came from a fixwright with no front end beside it.
expect_log_contains "$INSTALL_LOG" "bin\\fwunist.exe does not exist; uninstalling the product will fail until it is there"

step "-u from the tools' directory points at the front end beside it"
rm "$(host "$INSTALL_LOG")" # what follows is a log of its own
program "$TOOLS\\fixwright.exe" -m "$MANIFEST" -u AcmeWidget
expect_code 0
ENTRY=$(fwmachine reg get "$KEY" UninstallString)
[[ $ENTRY =~ ^\"(.*)\"\ AcmeWidget$ ]] || die "UninstallString: $ENTRY"
ENTRY_PROGRAM=${BASH_REMATCH[1]}
expect_log_lacks "$INSTALL_LOG" "Warning: the uninstall front end"

step "a patch that stays installed: the product's command does not run"
corrupt_archive "$BACKUP\\net-0.bak"
program "$ENTRY_PROGRAM" AcmeWidget
expect_code $((1603 % 256))
expect_err_has "fwunist: 1 patch(es) remain installed:"
expect_err_has "fwunist:   KB300"
expect_err_has "the product was not uninstalled; see the install log"
reg_has "$KEY" || fail "the product's own uninstaller ran with a patch left"
expect_log_has "$INSTALL_LOG" "[F]   KB300"
cp "$(snap backup.before)/net-0.bak" "$(host "$BACKUP")/net-0.bak"

step "no manifest to read: nothing is uninstalled"
mv "$(host "$MANIFEST")" "$(host "$MANIFEST").away"
program "$ENTRY_PROGRAM" AcmeWidget
expect_code $((1603 % 256))
expect_err_has "no manifest is found beside or above this program"
reg_has "$KEY" || fail "the product's own uninstaller ran without a manifest"
mv "$(host "$MANIFEST").away" "$(host "$MANIFEST")"

step "the entry as the control panel runs it"
program "$ENTRY_PROGRAM" AcmeWidget
expect_code 0
fw -m "$MANIFEST"
expect_out </dev/null
expect_file "$INSTALL\\core.dll" core0
expect_file "$INSTALL\\tool.exe" tool0
reg_has "$KEY" && fail "the product's own uninstaller did not run: its entry is still there"
for kb in KB100 KB200 KB300 KB400; do
    reg_has "$UNINSTALL_KEY\\$kb" && fail "the entry of patch $kb is still there"
done
expect_log_has "$INSTALL_LOG" "[F] Uninstall front end for AcmeWidget"
expect_log_contains "$INSTALL_LOG" "fixwright.exe\" -e -R \"*\""
expect_log_has "$INSTALL_LOG" "[O] Successfully removed patch \`KB100'."
expect_log_has "$INSTALL_LOG" "[F] Running the product's uninstall command: \"$TOOLS\\fwmachine.exe\" reg delete \"$KEY\""
expect_log_has "$INSTALL_LOG" "[F] The product's uninstall command ended with exit code 0"
expect_scratch_gone

step "the front end ends with the product command's exit code"
OTHER="$UNINSTALL_KEY\\Other"
fwmachine reg set "$OTHER" Fixwright_Uninst REG_SZ "\"$TOOLS\\fwmachine.exe\" reg get \"$OTHER\" NoSuchValue" || die "reg set"
program "$ENTRY_PROGRAM" Other
expect_code 1
expect_log_has "$INSTALL_LOG" "[F] The product's uninstall command ended with exit code 1"

# An UninstallString is often an unquoted path with blanks; Windows finds the
# program by trying the command line's words in turn, and so does the front
# end, which hands the command to CreateProcessA as the shell does. (The
# simulated CreateProcessA splits at the first blank and cannot show it.)
if [ "$E2E_TARGET" = wine ]; then
    step "an unquoted command with blanks runs as the shell runs it"
    SPACED="$UNINSTALL_KEY\\Spaced"
    install_tool fwmachine 'C:\Program Files\Acme Tools'
    fwmachine reg set "$SPACED" Fixwright_Uninst REG_SZ \
        "C:\\Program Files\\Acme Tools\\fwmachine.exe reg delete \"$SPACED\"" || die "reg set"
    program "$ENTRY_PROGRAM" Spaced
    expect_code 0
    reg_has "$SPACED" && fail "the unquoted uninstall command did not run"
fi
