"""libqelbsp as delivered: soname and links, exported names, runtime dependencies, the header from
C and C++, and an install under DESTDIR."""
import os
import re
import subprocess

import pytest

from simboard import SANITIZED

LIB = "libqelbsp.so.1"
# Exported names: the qel_ calls and the few unprefixed ones.
EXPORT_RE = re.compile(
    r"^(qel_\w+|crc32_posix(_add|_end)?|crc32_gb|tx_csr_\w+|map_reg_pa_to_va|unmap_va|getbit|"
    r"pin_get_gpio|get_watchdog_reg|get_failure_type_reg|sff_i2c_rs|devmem)$")
DB_API = {"qel_plt_open_name", "qel_plt_open", "qel_plt_open_pointer", "qel_plt_close",
          "qel_plt_set", "qel_plt_get", "qel_plt_key_next", "crc32_posix_add", "crc32_posix_end",
          "crc32_posix", "crc32_gb", "qel_plt_get_int", "qel_plt_set_int", "qel_plt_get_port",
          "qel_plt_set_port", "qel_plt_get_mac", "qel_plt_set_mac", "qel_plt_get_me",
          "qel_plt_me_get", "qel_create_phy_index", "qel_plt_find_phy_from_label",
          "qel_plt_find_label_from_phy", "qel_plt_get_phy_count", "qel_plt_set_breakout",
          "qel_plt_set_two_breakout", "qel_plt_clear_breakout", "qel_plt_clear_all_breakouts",
          "qel_plt_check_nic_from_devname", "qel_plt_find_devname_from_mac",
          "qel_plt_find_pciei_from_index", "qel_plt_check_partno", "qel_tickcount_us",
          "qel_usleep"}
# The EEPROM, MDIO and switch, CPLD and virtual I2C families.
BUS_API = {
    "qel_cpld_close", "qel_cpld_open", "qel_cpld_read", "qel_cpld_set_mode", "qel_cpld_write",
    "qel_eeprom_close", "qel_eeprom_open", "qel_eeprom_read", "qel_eeprom_smbus_read",
    "qel_eeprom_smbus_read4", "qel_eeprom_smbus_read_block", "qel_eeprom_smbus_read_i2c_select",
    "qel_eeprom_smbus_read_word", "qel_eeprom_smbus_send", "qel_eeprom_smbus_set_busaddr",
    "qel_eeprom_smbus_write", "qel_eeprom_smbus_write4", "qel_eeprom_write", "qel_i2c_close",
    "qel_i2c_open", "qel_i2c_prom_test", "qel_i2c_read", "qel_i2c_scratch_test", "qel_i2c_write",
    "qel_ies_i2c_close", "qel_ies_i2c_open", "qel_ies_i2c_read", "qel_ies_i2c_write",
    "qel_mdio_close", "qel_mdio_cpld_close", "qel_mdio_cpld_open", "qel_mdio_cpld_read",
    "qel_mdio_cpld_set_mode", "qel_mdio_cpld_write", "qel_mdio_ies_load_qel_pointer",
    "qel_mdio_load_ies_library", "qel_mdio_load_ies_rpc_port", "qel_mdio_open", "qel_mdio_read22",
    "qel_mdio_read22_1543", "qel_mdio_read45", "qel_mdio_read_switch", "qel_mdio_read_switch_dev",
    "qel_mdio_read_switch_fc", "qel_mdio_read_switch_led", "qel_mdio_read_switch_phy",
    "qel_mdio_read_switch_queue", "qel_mdio_read_switch_queue_counters", "qel_mdio_set_mode",
    "qel_mdio_wait_for_switch_bus_ready", "qel_mdio_write22", "qel_mdio_write22_1543",
    "qel_mdio_write22_read22_uio", "qel_mdio_write45", "qel_mdio_write_switch",
    "qel_mdio_write_switch_dev", "qel_mdio_write_switch_fc", "qel_mdio_write_switch_led",
    "qel_mdio_write_switch_phy", "qel_mdio_write_switch_queue",
    "qel_mdio_write_switch_queue_counters", "qel_spi_cpld_close", "qel_spi_cpld_open",
    "qel_spi_cpld_open_wipi", "qel_spi_cpld_read", "qel_spi_cpld_write"}
# The port-I/O chips, the sensor MCU, fail-to-wire, physical registers, SGPIO, PHY temperatures.
DEVICE_API = {
    "qel_iop_open", "qel_iop_close", "qel_iop_ec_read", "qel_iop_ec_write", "qel_nct_open",
    "qel_nct_close", "qel_nct_ia_readb", "qel_nct_ia_writeb", "qel_nct_pin_set", "qel_nct_pin_get",
    "qel_tarn_sensor_open", "qel_tarn_sensor_read_version", "qel_tarn_sensor_read_block_id",
    "qel_tarn_sensor_read_cpu_temperature", "qel_tarn_sensor_read_npu_temperature",
    "qel_tarn_sensor_read_inlet_temperature", "qel_tarn_80_sensor_read_temperature",
    "qel_tarn_sensor_read_minimum_fan_speed", "qel_tarn_sensor_read_fan0_speed",
    "qel_tarn_sensor_read_fan1_speed", "qel_tarn_sensor_read_fan0_under_flag",
    "qel_tarn_sensor_read_fan1_under_flag", "qel_tarn_sensor_clear_fan0_under_flag",
    "qel_tarn_sensor_clear_fan1_under_flag", "qel_tarn_sensor_read_reset_flag0",
    "qel_tarn_sensor_read_reset_flag1", "qel_tarn_sensor_clear_reset_flag0",
    "qel_tarn_sensor_clear_reset_flag1", "qel_tarn_sensor_read_power_supplies_good",
    "qel_ftw_open", "qel_ftw_close", "qel_ftw_get_platform_handle", "qel_ftw_arm_watchdog_timer",
    "qel_ftw_disable_watchdog_timer", "qel_ftw_tickle_watchdog_timer",
    "qel_ftw_watchdog_timer_status", "qel_ftw_arm", "qel_ftw_mode", "qel_ftw_get_status",
    "get_watchdog_reg", "get_failure_type_reg", "getbit", "devmem", "qel_reg_init", "qel_reg_close",
    "map_reg_pa_to_va", "unmap_va", "tx_csr_read8_by_paddr", "tx_csr_read4_by_paddr",
    "tx_csr_read2_by_paddr", "tx_csr_write8_by_paddr", "tx_csr_write4_by_paddr",
    "tx_csr_write2_by_paddr", "qel_sgpio_open", "qel_sgpio_close", "qel_sgpio_read_pin",
    "qel_sgpio_write_pin", "qel_sgpio_write_pins", "qel_tmp_read_phy"}

SFF_API = {"qel_sff_open", "qel_sff_close", "qel_sff_select", "qel_sff_select_open",
           "qel_sff_select_close", "qel_sff_verify_checkcode", "qel_sff_present",
           "qel_sff_tx_fault", "qel_sff_rx_los", "qel_sff_irq", "qel_sff_tx_disable",
           "qel_sff_rate_select_0", "qel_sff_rate_select_1", "qel_sff_lp_mode", "qel_sff_reset",
           "qel_sff_get_vendor_name", "qel_sff_get_vendor_pn", "qel_sff_get_vendor_sn",
           "qel_sff_get_present_p", "qel_sff_get_cache_p", "qel_sff_db_type",
           "qel_sff_init_pins", "sff_i2c_rs", "pin_get_gpio", "qel_sff_start_event_monitoring",
           "qel_sff_stop_event_monitoring", "qel_sff_read_events", "qel_sff_event_next",
           "qel_sff_event_end", "qel_sff_write_cache_file", "qel_sff_read_cache_file",
           "qel_sff_25g_defaults"}


def out(*cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


def test_soname_and_links(build_dir):
    lib = build_dir / "lib"
    assert os.readlink(lib / "libqelbsp.so") == LIB
    assert (lib / LIB).resolve().is_file()
    assert re.search(r"\(SONAME\)\s+Library soname: \[libqelbsp\.so\.1\]", out("readelf", "-d", lib / LIB))


def test_exports_only_the_library_names(build_dir):
    names = {l.split()[-1].split("@")[0] for l in
             out("nm", "-D", "--defined-only", build_dir / "lib" / LIB).splitlines()}
    # The list is complete: exactly the specified names.
    assert sorted(names - (DB_API | BUS_API | SFF_API | DEVICE_API)) == []
    assert sorted((DB_API | BUS_API | SFF_API | DEVICE_API) - names) == []
    assert sorted(n for n in names if not EXPORT_RE.match(n)) == []


@pytest.mark.skipif(SANITIZED, reason="the sanitizer runtimes bring the C++ runtime")
def test_no_cxx_runtime_at_run_time(build_dir):
    for f in [build_dir / "lib" / LIB] + sorted((build_dir / "bin").glob("qel-*")):
        deps = out("ldd", f)
        assert "libstdc++" not in deps and "libgcc_s" not in deps, f


PROGRAM = r"""
#include <stdio.h>
#include <fcntl.h>
#include "qelbsp.h"
int main(void)
{
    qel_plt_header hdr = {QEL_PLT_MAGIC, 20, 20, 0};
    qel_plt_handle *h = qel_plt_open_name("/nonexistent/db", O_RDONLY);
    printf("%08x %d %u\n", crc32_posix("123456789", 9), h == NULL, (unsigned)hdr.used);
    return 0;
}
"""


def test_header_from_c_and_cxx(tmp_path, build_dir, source_dir):
    src = tmp_path / "use.c"
    src.write_text(PROGRAM)
    for compiler, std in (("gcc", "-std=c11"), ("g++", "-std=c++20")):
        exe = tmp_path / f"use-{compiler}"
        subprocess.run([compiler, std, "-Wall", "-Wextra", "-pedantic", "-Werror",
                        "-x", "c" if compiler == "gcc" else "c++", str(src), "-x", "none",
                        f"-I{source_dir}/lib/include", f"-L{build_dir}/lib", "-lqelbsp",
                        f"-Wl,-rpath,{build_dir}/lib", "-o", str(exe),
                        # a sanitized library needs its runtime first
                        *(["-fsanitize=address,undefined"] if SANITIZED else [])], check=True)
        assert out(exe) == "377a6011 1 20\n"


def test_install_under_destdir(tmp_path, build_dir):
    dest = tmp_path / "root"
    env = dict(os.environ, DESTDIR=str(dest))
    out("cmake", "--install", build_dir, "--prefix", "/opt/qel", env=env)
    root = dest / "opt/qel"
    assert (root / "include/qelbsp.h").is_file()
    libs = list(root.glob("lib*/libqelbsp.so.1"))
    assert libs, "library not installed"
    for tool in ("qel-plt-build", "qel-plt-get", "qel-breakout"):
        r = subprocess.run([root / "bin" / tool, "-h"], capture_output=True, text=True,
                           env={"PATH": "/usr/bin:/bin"})
        assert r.returncode == 0 and r.stdout.startswith("Usage: "), tool
