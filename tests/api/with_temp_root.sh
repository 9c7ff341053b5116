#!/bin/sh
# Runs a program with PVHALCYN_ROOT set to a fresh folder, and removes that
# folder (which this script made) afterwards.
root=$(mktemp -d /tmp/pvtest-api-XXXXXX) || exit 1
PVHALCYN_ROOT=$root "$@"
status=$?
rm -rf -- "$root"
exit $status
