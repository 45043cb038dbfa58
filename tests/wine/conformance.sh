# The conformance cases on a real Win32: the Windows build's conformance
# program on this prefix. (On the simulated machine ctest runs the native
# build of the same cases, on both families.)
if [ "$E2E_TARGET" != wine ]; then
    echo "e2e: conformance runs natively as a unit test" >&2
    exit 77
fi
[ -f "${FW_CONFORMANCE_EXE:-}" ] || die "no conformance program: ${FW_CONFORMANCE_EXE:-unset}"
step "the conformance cases on the $E2E_WINE_FAMILY family"
wine_exec "$FW_CONFORMANCE_EXE" >"$E2E_ROOT/conformance.out" 2>&1
code=$?
cat "$E2E_ROOT/conformance.out"
[ "$code" = 0 ] || fail "conformance cases failed (exit $code)"
