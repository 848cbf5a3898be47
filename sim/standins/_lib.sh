# Shared part of the stand-ins for the programs that lie outside the system (the NPU's remote
# shell and copy scripts, the PHY flashers, ...). Every stand-in sources this file.
#
# A stand-in records each call as one line "NAME ARG..." in $BOARDSIM_DIR/programs.log, with
# every argument that holds more than plain characters in single quotes, and takes its
# behaviour from files under $BOARDSIM_DIR/standins/ (see sim/standins/README.md).

if [ -z "${BOARDSIM_DIR:-}" ]; then
	echo "${0##*/}: BOARDSIM_DIR is not set" >&2
	exit 127
fi

STANDIN_DIR=$(dirname "$(readlink -f "$0")")
STANDIN_ROOT=$(dirname "$STANDIN_DIR")
STANDIN_CONF="$BOARDSIM_DIR/standins"
# The NPU's /tmp: where qel-scp-to.sh puts files and where NPU-side programs find /tmp/...
NPU_TMP="$BOARDSIM_DIR/npu/tmp"

# standin_quote ARG: ARG as the shell would need it written.
standin_quote() {
	case $1 in
	'' | *[!A-Za-z0-9_./:=@%+,-]*)
		printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"
		;;
	*) printf '%s' "$1" ;;
	esac
}

# standin_log NAME ARG...: append one call record to programs.log, under the board's lock:
# past its bound the simulator cuts the log back, and no record may land while it does.
standin_log() {
	_line=$1
	shift
	for _a in "$@"; do
		_line="$_line $(standin_quote "$_a")"
	done
	{
		flock 9
		printf '%s\n' "$_line" >>"$BOARDSIM_DIR/programs.log"
	} 9>>"$BOARDSIM_DIR/state/lock"
}

# standin_conf PATH: print the configured value PATH (relative to the standins folder of the
# board), failing when the board configures none.
standin_conf() {
	[ -f "$STANDIN_CONF/$1" ] || return 1
	cat "$STANDIN_CONF/$1"
}

# standin_has PATH: true when the board sets the flag PATH.
standin_has() {
	[ -e "$STANDIN_CONF/$1" ]
}

# standin_side: "npu" for the programs the NPU runs, else "host"; the call records of NPU-side
# programs begin "npu:".
standin_side() {
	case $(basename "$(dirname "$0")") in
	npu) echo npu ;;
	*) echo host ;;
	esac
}

# standin_path PATH: where a file named PATH by the program lies on this machine. On the NPU
# side /tmp/... is the NPU's /tmp.
standin_path() {
	if [ "$(standin_side)" = npu ]; then
		case $1 in
		/tmp/*) printf '%s/%s' "$NPU_TMP" "${1#/tmp/}" ;;
		*) printf '%s/%s' "$BOARDSIM_DIR/npu" "$1" ;;
		esac
	else
		printf '%s' "$1"
	fi
}

# standin_absent NAME: behave like a program that is not installed when the board says so.
standin_absent() {
	if standin_has "$1/absent"; then
		echo "sh: 1: $1: not found" >&2
		exit 127
	fi
}
