# Stand-in of the PHY flashers (mvl3610burn, gpy241burn, aqrburn), on the host and on the NPU.
# Configuration, per PHY at bus B and address D, under standins/NAME/bBdD/:
#   version       the version text printed after "Running version " for -v (absent: no answer)
#   model         the number printed after "PHY model " for -m (absent: no answer)
#   flash-status  the exit status of -f (default 0)
# and standins/NAME/absent makes the program missing.

# standin_phyburn NAME ARG...
standin_phyburn() {
	_name=$1
	shift
	if [ "$(standin_side)" = npu ]; then
		standin_log "npu:$_name" "$@"
	else
		standin_log "$_name" "$@"
	fi
	standin_absent "$_name"

	_bus=0 _dev=0 _file= _ver= _model=
	OPTIND=1
	while getopts "b:d:f:vmqrh" _o; do
		case $_o in
		b) _bus=$OPTARG ;;
		d) _dev=$OPTARG ;;
		f) _file=$OPTARG ;;
		v) _ver=1 ;;
		m) _model=1 ;;
		h)
			echo "Usage is $_name [options] [commands]"
			exit 0
			;;
		*) exit 1 ;;
		esac
	done
	_phy="$_name/b${_bus}d${_dev}"

	if [ -n "$_model" ]; then
		_m=$(standin_conf "$_phy/model") || {
			echo "No PHY at bus $_bus address $_dev" >&2
			exit 1
		}
		echo "PHY model $_m"
	fi
	if [ -n "$_ver" ]; then
		_v=$(standin_conf "$_phy/version") || {
			echo "No PHY at bus $_bus address $_dev" >&2
			exit 1
		}
		echo "Running version $_v"
	fi
	if [ -n "$_file" ]; then
		_img=$(standin_path "$_file")
		if [ ! -f "$_img" ]; then
			echo "Error opening file $_file" >&2
			exit 1
		fi
		_st=$(standin_conf "$_phy/flash-status") || _st=0
		exit "$_st"
	fi
	exit 0
}
