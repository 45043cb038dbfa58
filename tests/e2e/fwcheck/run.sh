#!/usr/bin/env bash
# Runs one fwcheck scenario against a fresh machine, as ../run.sh runs the
# others, with fwcheck beside the three programs.
#   run.sh SCENARIO FIXWRIGHT FWARC FWMACHINE FWCHECK
set -uo pipefail
FWCHECK_DIR=$(cd "$(dirname "$0")" && pwd)
E2E_DIR=$(dirname "$FWCHECK_DIR")
E2E_SCENARIO=$1
absolute() { case "$1" in /*) printf '%s\n' "$1" ;; *) printf '%s/%s\n' "$PWD" "$1" ;; esac; }
FW_BIN=$(absolute "$2")
FWARC_BIN=$(absolute "$3")
FWMACHINE_BIN=$(absolute "$4")
FWCHECK_BIN=$(absolute "$5")
. "$E2E_DIR/lib.sh"
. "$FWCHECK_DIR/lib.sh"
e2e_begin "fwcheck_$E2E_SCENARIO"
fwcheck_target_setup
. "$FWCHECK_DIR/$E2E_SCENARIO.sh"
e2e_end
