#!/usr/bin/env bash
# Runs one end-to-end scenario against a fresh machine.
#   run.sh SCENARIO FIXWRIGHT FWARC FWMACHINE
# FW_E2E_TARGET chooses the machine: sim (default, the POSIX build over a
# simulated machine) or wine (the Windows executables under Wine; not yet).
# FW_KEEP_E2E=1 keeps the scenario's directory for inspection.
set -uo pipefail
E2E_DIR=$(cd "$(dirname "$0")" && pwd)
E2E_SCENARIO=$1
# The scenarios change directory: make the program paths absolute.
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac; }
FW_BIN=$(absolute "$2")
FWARC_BIN=$(absolute "$3")
FWMACHINE_BIN=$(absolute "$4")
. "$E2E_DIR/lib.sh"
e2e_begin "$E2E_SCENARIO"
. "$E2E_DIR/scenarios/$E2E_SCENARIO.sh"
e2e_end
