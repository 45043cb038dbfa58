# -u redirects the product's uninstall entry and ends the run: nothing is
# listed or removed, even with -r. -U puts the entry back.
. "$E2E_DIR/product.sh"
product_build
KEY="$UNINSTALL_KEY\\AcmeWidget"
fw -m "$MANIFEST" -u AcmeWidget -r KB400
expect_code 0
expect_out </dev/null
expect_unchanged
[ "$(fwmachine reg get "$KEY" Fixwright_Uninst)" = 'C:\Program Files\Acme\Widget\uninst.exe /S' ] ||
    fail "Fixwright_Uninst: $(fwmachine reg get "$KEY" Fixwright_Uninst)"
case "$(fwmachine reg get "$KEY" UninstallString)" in
*'\bin\fwunist.exe'*' AcmeWidget') ;;
*) fail "UninstallString: $(fwmachine reg get "$KEY" UninstallString)" ;;
esac
expect_log_has "$INSTALL_LOG" "[U] Registering uninstall handler for AcmeWidget"

step "-U restores it"
fw -m "$MANIFEST" -U AcmeWidget
expect_code 0
expect_out </dev/null
[ "$(fwmachine reg get "$KEY" UninstallString)" = 'C:\Program Files\Acme\Widget\uninst.exe /S' ] ||
    fail "UninstallString not restored"
reg_has "$KEY" Fixwright_Uninst && fail "Fixwright_Uninst left behind"

step "failures end with 2, and say why on standard error"
fw -m "$MANIFEST" -U AcmeWidget
expect_code 2
expect_out </dev/null
grep -qxF "fixwright: the uninstall entry AcmeWidget holds no Fixwright_Uninst (kept by -u; the entry is not redirected): error 2 (not found)" "$E2E_ROOT/err" ||
    fail "stderr: $(cat "$E2E_ROOT/err")"
fw -m "$MANIFEST" -u NoSuchProduct
expect_code 2
expect_out </dev/null
grep -qxF "fixwright: cannot open the uninstall entry HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\NoSuchProduct: error 2 (not found)" "$E2E_ROOT/err" ||
    fail "stderr: $(cat "$E2E_ROOT/err")"
expect_log_has "$INSTALL_LOG" "[U] Couldn't open uninstall key for given product."
expect_unchanged
