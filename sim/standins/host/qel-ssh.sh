#!/bin/sh
# Runs its argument as one shell command on the simulated NPU: the NPU-side stand-ins first on
# PATH, the NPU's own folder as working directory. Output and exit status come back.
# standins/qel-ssh.sh/unreachable makes the NPU unreachable (status 255).
. "$(dirname "$(readlink -f "$0")")/../_lib.sh"
standin_log qel-ssh.sh "$@"
if standin_has qel-ssh.sh/unreachable; then
	echo "ssh: connect to host npu port 22: Connection refused" >&2
	exit 255
fi
mkdir -p "$NPU_TMP"
cd "$BOARDSIM_DIR/npu" || exit 255
PATH="$STANDIN_ROOT/npu:/usr/sbin:/usr/bin:/sbin:/bin" exec sh -c "$*"
