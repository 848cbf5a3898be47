# The management interfaces, one after the other (each names its interface mvmgmt0):
# otx_mgmt against the octeon_drv stand-in, then vuvaza_mgmt_eth against the simulated NPU.
. ./npu.sh
CASE_PREFIX="otx_mgmt: "
. ./otx_mgmt.sh
CASE_PREFIX="vuvaza_mgmt_eth: "
. ./vuvaza_mgmt_eth.sh
