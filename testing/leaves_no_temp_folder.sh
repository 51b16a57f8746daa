#!/bin/sh
# Runs a test program with a temporary folder of its own ($TMPDIR) and fails when the program leaves anything
# in it, even when the program itself passed: every fixture removes what it made, also when a test fails.
#
#   sh testing/leaves_no_temp_folder.sh program [argument ...]
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/qv-leftovers-XXXXXX") || exit 1
# The mode of /tmp: a test that drops to another user (nobody) still reaches its own folders in it.
chmod 1777 "$tmp" || exit 1
TMPDIR=$tmp "$@"
status=$?
left=$(cd "$tmp" && ls -A)
rm -rf "$tmp"
if [ -n "$left" ]; then
  echo "left in the temporary folder:" $left >&2
  exit 1
fi
exit $status
