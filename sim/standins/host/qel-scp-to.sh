#!/bin/sh
# Copies one file, named relative to the working directory, into the NPU's /tmp under its own
# name. standins/qel-ssh.sh/unreachable makes the NPU unreachable here too.
. "$(dirname "$(readlink -f "$0")")/../_lib.sh"
standin_log qel-scp-to.sh "$@"
if standin_has qel-ssh.sh/unreachable; then
	echo "ssh: connect to host npu port 22: Connection refused" >&2
	exit 255
fi
if [ $# -ne 1 ] || [ ! -f "$1" ]; then
	echo "qel-scp-to.sh: ${1:-}: No such file or directory" >&2
	exit 1
fi
mkdir -p "$NPU_TMP"
cp -- "$1" "$NPU_TMP/$(basename -- "$1")"
