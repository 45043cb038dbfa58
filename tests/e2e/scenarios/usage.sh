# -h prints the usage text byte for byte and ends with 1; nothing is read.
# --help prints the same and ends with 0, --version the name and version.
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
    -e        Exit codes for deployment agents (0, 3010, 1602, 1603, 1605, 1618; see the guide)
END
[ ! -s "$E2E_ROOT/err" ] || fail "stderr not empty: $(cat "$E2E_ROOT/err")"
cp "$E2E_ROOT/out" "$E2E_ROOT/usage"

step "--help: the same usage, exit 0"
fw --help
expect_code 0
cmp -s "$E2E_ROOT/out" "$E2E_ROOT/usage" || fail "--help differs from -h: $(diff "$E2E_ROOT/usage" "$E2E_ROOT/out")"

step "--version on every program: name and version, exit 0"
for program in "$FW_BIN" "$FWARC_BIN" "$FWMACHINE_BIN" ${FWCHECK_BIN:-} ${FWUNIST_BIN:-}; do
    name=${program##*[\\/]}
    name=${name%.exe}
    if [ "$E2E_TARGET" = wine ]; then
        wine_exec "$program" --version >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    else
        "$program" --version >"$E2E_ROOT/out" 2>"$E2E_ROOT/err"
    fi
    CODE=$?
    expect_code 0
    grep -qxE "$name [0-9]+\.[0-9]+\.[0-9]+"$'\r?' "$E2E_ROOT/out" || fail "$name --version printed: $(cat "$E2E_ROOT/out")"
    [ ! -s "$E2E_ROOT/err" ] || fail "$name --version wrote to stderr: $(cat "$E2E_ROOT/err")"
done
