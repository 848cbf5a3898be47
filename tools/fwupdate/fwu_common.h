// Frame shared by the firmware updaters: options, image directory, local or NPU mode, the
// command texts that follow from it, version slices, and the child processes they run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "qel/raii.h"
#include "qelbsp.h"

// Parsed command line. Every flag is off by default.
struct fwu_options {
    bool force = false;   // -f: update whatever runs now
    bool running = false; // -r: print running versions only
    bool file = false;    // -l: print file versions only
};

// Command buffers are this large; a command that would not fit is refused, never cut.
inline constexpr size_t FWU_CMD_MAX = 350;

// Parses the options. -h prints the usage and ends the run with 0; an unknown option prints
// the usage and ends it with 1; so do the -f/-l and -f/-r conflicts after their message.
// Returns false with *status set when the run is over.
bool fwu_parse_options(int argc, char **argv, void (*usage)(const char *prog), fwu_options *opts,
                       int *status);

// The firmware directory: TOVRAK_FW_DIR, or the appliance's default. A value that is not an
// absolute path made of letters, digits and "._/-" is refused with a message (false), since it
// is pasted into shell commands.
bool fwu_firmware_dir(const char *prog, std::string *dir);

// True when the part number says the tools run on this host rather than on the NPU.
bool fwu_local_mode(const char *partno);

// What goes around a command that runs on the NPU; empty in local mode.
struct fwu_npu_cmd {
    const char *prefix;
    const char *suffix;
};
fwu_npu_cmd fwu_npu_cmd_for(bool local);

// snprintf into *out within FWU_CMD_MAX bytes; false when the text does not fit.
bool fwu_format(std::string *out, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Runs cmd through the shell and collects up to max_lines lines of its output, each without
// its newline, read through a buffer of bufsize bytes. False when the shell cannot start or
// nothing is printed.
bool fwu_output_lines(const std::string &cmd, std::vector<std::string> *lines,
                      size_t max_lines = SIZE_MAX, size_t bufsize = 256);

// Runs cmd through the shell and returns its first output line without the newline, read
// through a buffer of bufsize bytes. False when the shell cannot start or nothing is printed.
bool fwu_first_line(const std::string &cmd, std::string *line, size_t bufsize = 256);

// Runs cmd through the shell: -1 when it cannot start, else its exit status (a child killed by
// a signal counts as a failure, 128 + the signal).
int fwu_run(const std::string &cmd);

// Cuts width characters at pos out of line into *version. Only "0x" followed by exactly
// width - 2 hexadecimal digits is a version: the text goes on into shell commands.
bool fwu_cut_version(const std::string &line, size_t pos, size_t width, std::string *version);

// Copies image name from dir to the host's /tmp (local) or the NPU's /tmp. False when the
// copy cannot be started or the local destination is not a plain file of our own.
bool fwu_copy_image(const std::string &dir, const std::string &name, bool local);

// Read-only handle on the platform database, closed when it goes out of scope.
class fwu_db
{
  public:
    // Opens the database; prints the open error and returns false when it cannot.
    bool open(const char *prog);
    qel_plt_handle *get() const { return h_.get(); }

  private:
    qel::handle_ptr<qel_plt_handle, qel_plt_close> h_;
};

// Checks a part number's form; prints the error and returns false when it is wrong.
bool fwu_check_partno(const char *partno);
