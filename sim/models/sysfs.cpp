// The board's sysfs entries (sysfs:): PCI and USB devices, network interfaces, block
// devices, bound over the machine's under `boardsim run`.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>

#include "board.h"
#include "registry.h"

namespace fs = std::filesystem;

namespace boardsim
{

namespace
{

// Where `boardsim run` mounts a sysfs of its own network namespace (the board directory's
// netsys/, seen through the namespace's /run/boardsim).
constexpr char kRealSysfs[] = "/run/boardsim/netsys";

void write_attrs(const fs::path &d, const YAML::Node &attrs, const std::set<std::string> &skip)
{
    fs::create_directories(d);
    for (const auto &kv : attrs) {
        std::string k = kv.first.as<std::string>();
        if (skip.count(k))
            continue;
        if (k.find('/') != std::string::npos || k == "." || k == "..")
            bad("sysfs attribute name: " + k);
        if (kv.second.IsMap() && kv.second["hex"]) { // binary, as a PCI config space
            auto b = parse_hex(kv.second["hex"].as<std::string>(), "sysfs attribute " + k);
            write_file(d / k, std::string(b.begin(), b.end()));
            continue;
        }
        write_file(d / k, kv.second.as<std::string>() + "\n");
    }
}

// A sysfs tree in the shape the kernel gives it: devices under /sys/devices/pci0000:00,
// class and bus entries as relative symbolic links into it.
void parse_sysfs(InitContext &ctx, const YAML::Node &sys, const Site &)
{
    fs::path root = fs::path(ctx.dir) / "sys";
    fs::path pci_root = root / "devices/pci0000:00";
    auto safe = [](const std::string &s, const std::string &where) {
        if (s.empty() || s.find('/') != std::string::npos || s == "." || s == "..")
            bad(where + ": bad name " + s);
        return s;
    };
    std::map<std::string, std::string> usb_paths; // usb device name -> path under pci0000:00
    for (const auto &kv : sys["pci"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.pci");
        write_attrs(pci_root / name, kv.second, {});
        fs::create_directories(root / "bus/pci/devices");
        fs::create_symlink("../../../devices/pci0000:00/" + name, root / "bus/pci/devices" / name);
    }
    for (const auto &kv : sys["usb"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.usb");
        std::string path =
            kv.second["path"] ? kv.second["path"].as<std::string>() : "0000:00:14.0/usb1/" + name;
        checked_abs_path("/" + path, "sysfs.usb." + name);
        usb_paths[name] = path;
        write_attrs(pci_root / path, kv.second, {"path"});
        fs::create_directories(root / "bus/usb/devices");
        fs::create_symlink("../../../devices/pci0000:00/" + path, root / "bus/usb/devices" / name);
    }
    for (const auto &kv : sys["net"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.net");
        const YAML::Node &n = kv.second;
        std::string devpath; // under devices/, of the interface's parent device
        if (n["pci"]) {
            devpath = "pci0000:00/" + safe(n["pci"].as<std::string>(), "sysfs.net." + name);
        } else if (n["usb"]) {
            std::string usb = n["usb"].as<std::string>();
            if (!usb_paths.count(usb))
                bad("sysfs.net." + name + ": usb device " + usb + " is not declared");
            std::string intf = n["interface"] ? n["interface"].as<std::string>() : usb + ":1.0";
            devpath = "pci0000:00/" + usb_paths[usb] + "/" + safe(intf, "sysfs.net." + name);
        }
        std::string ifpath = devpath.empty() ? "virtual/net/" + name : devpath + "/net/" + name;
        fs::path ifdir = root / "devices" / ifpath;
        write_attrs(ifdir, n, {"pci", "usb", "interface", "real"});
        if (n["real"]) {
            // The attributes the entry leaves out follow a real interface of the network
            // namespace the program runs in: an address set through the kernel reads back
            // here, and a down interface's carrier and speed fail as the kernel's do.
            std::string real = safe(n["real"].as<std::string>(), "sysfs.net." + name + ".real");
            for (const char *attr : {"address", "addr_assign_type", "carrier", "speed"})
                if (!n[attr])
                    fs::create_symlink(std::string(kRealSysfs) + "/class/net/" + real + "/" + attr,
                                       ifdir / attr);
            fs::create_directories(fs::path(ctx.dir) / "netsys");
        }
        if (!devpath.empty())
            fs::create_symlink("../../../" + fs::path(devpath).filename().string(),
                               ifdir / "device");
        fs::create_directories(root / "class/net");
        fs::create_symlink("../../devices/" + ifpath, root / "class/net" / name);
    }
    for (const auto &kv : sys["block"]) {
        std::string name = safe(kv.first.as<std::string>(), "sysfs.block");
        write_attrs(root / "block" / name, kv.second, {});
    }
}

} // namespace

extern const DeviceKind kKindSysfs = {
    "sysfs", Place::kSection, parse_sysfs, {}, nullptr, {}, {},
};

} // namespace boardsim
