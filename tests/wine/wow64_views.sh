# The usual case on today's Windows: the 32-bit build and a 32-bit product
# set up by the 32-bit tools, on 64-bit Windows. The product's entries live
# in the 32-bit view of the registry (Wow6432Node), which the 32-bit build
# sees and a 64-bit program does not: list, remove, -u and -U all work on
# them. (uninstall_frontend.sh runs the front end in the same combination.)
. "$E2E_DIR/product.sh"
. "$(dirname "$E2E_SCENARIO_FILE")/common.sh"
if [ "$E2E_TARGET" != wine ] || [ "$E2E_WINE_WOW64" != 1 ]; then
    echo "e2e: wow64_views needs the 32-bit build in a 64-bit Wine prefix" >&2
    exit 77
fi
product_build
KEY="$UNINSTALL_KEY\\AcmeWidget"
# reg64 VIEW ARGS...: Wine's 64-bit reg.exe on one view (/reg:32 or /reg:64).
reg64() {
    local view=$1
    shift
    /usr/lib/wine/wine64 reg "$@" "$view" >/dev/null 2>&1
}
reg64 /reg:32 query "$KEY" /v UninstallString || fail "the entry is not in the 32-bit view"
reg64 /reg:64 query "$KEY" /v UninstallString && fail "the entry of a 32-bit product is in the 64-bit view"

step "list and remove"
fw -m "$MANIFEST"
expect_code 0
expect_out <<'END'
KB100
KB400
KB300
KB200
END
fw -m "$MANIFEST" -r KB400
expect_code 0
expect_out_has "Successfully removed patch \`KB400'."
reg64 /reg:32 query "$UNINSTALL_KEY\\KB400" && fail "the removed patch's entry is still in the 32-bit view"
reg64 /reg:32 query "$UNINSTALL_KEY\\KB300" || fail "the other patches' entries are gone from the 32-bit view"

step "-u and -U change the entry in the 32-bit view"
fw -m "$MANIFEST" -u AcmeWidget
expect_code 0
reg64 /reg:32 query "$KEY" /v Fixwright_Uninst || fail "-u wrote no Fixwright_Uninst in the 32-bit view"
reg64 /reg:64 query "$KEY" && fail "-u wrote into the 64-bit view"
fw -m "$MANIFEST" -U AcmeWidget
expect_code 0
[ "$(fwmachine reg get "$KEY" UninstallString)" = 'C:\Program Files\Acme\Widget\uninst.exe /S' ] ||
    fail "UninstallString not restored: $(fwmachine reg get "$KEY" UninstallString)"
reg64 /reg:32 query "$KEY" /v Fixwright_Uninst && fail "Fixwright_Uninst left in the 32-bit view"
