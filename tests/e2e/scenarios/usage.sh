# -h prints the usage text byte for byte and ends with 1; nothing is read.
step "usage"
fw -h
expect_code 1
expect_out <<END
Usage: $FW_BIN <options>
Options:
    -r <str>  Remove a patch
    -l <str>  List patches installed whose names match <str>
    -m <str>  Manifest path (only required if autodetection fails)
    -p <str>  Product name (used to discover the manifest path)
    -h        Show this command line help
    -u <str>  Override uninstall entry to call fixwright -r before uninstallation
    -U <str>  remove uninstallation override from uninstall entry
    -R <str>  Remove patches matching a pattern (or * for all patches)
    -f        Forcefully removes the patch (ignores missing backup files)
END
[ ! -s "$E2E_ROOT/err" ] || fail "stderr not empty: $(cat "$E2E_ROOT/err")"
