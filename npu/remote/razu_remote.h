// Remote-access layer: one set of calls to reach an NPU (memory, CSRs, reset, cores)
// through whichever protocol the process opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/time.h>

// The operations a protocol supplies; any slot may be empty.
struct remote_protocol_ops {
    int (*open)(const char *protocol);
    void (*close)(void);
    void (*read_mem)(void *dest, uint64_t address, unsigned length);
    void (*write_mem)(uint64_t address, const void *src, unsigned length);
    uint32_t (*get_model)(void);
    void (*start_cores)(uint64_t mask);
    void (*stop_cores)(uint64_t mask);
    uint64_t (*get_running_cores)(void);
    int (*set_secure)(int secure);
    void (*lock)(void);
    void (*unlock)(void);
    int (*reset)(int remote_boot);
    int (*mem_access_ok)(void);
    uint64_t (*get_bootcmd_address)(void);
    uint64_t (*read_csr)(uint64_t address);
    void (*write_csr)(uint64_t address, uint64_t value);
    uint32_t (*read_csr32)(uint64_t address);
    void (*write_csr32)(uint64_t address, uint32_t value);
};

// Protocol tables, each in its own file.
extern const remote_protocol_ops remote_pci_ops;
extern const remote_protocol_ops remote_pcie_ops;
extern const remote_protocol_ops remote_linux_ops;
extern const remote_protocol_ops remote_gdb_ops;

// Public calls.
int razu_remote_open(const char *protocol, int debug);
void razu_remote_close(void);
void razu_remote_lock(void);
void razu_remote_unlock(void);
void razu_remote_read_mem(void *dest, uint64_t address, unsigned length);
void razu_remote_write_mem(uint64_t address, const void *src, unsigned length);
uint16_t razu_remote_read_mem16(uint64_t address);
uint32_t razu_remote_read_mem32(uint64_t address);
uint64_t razu_remote_read_mem64(uint64_t address);
void razu_remote_write_mem16(uint64_t address, uint16_t value);
void razu_remote_write_mem32(uint64_t address, uint32_t value);
void razu_remote_write_mem64(uint64_t address, uint64_t value);
uint64_t razu_remote_read_csr(uint64_t address);
void razu_remote_write_csr(uint64_t address, uint64_t value);
uint32_t razu_remote_read_csr32(uint64_t address);
void razu_remote_write_csr32(uint64_t address, uint32_t value);
int razu_remote_reset(unsigned remote_boot);
int razu_remote_mem_access_ok(void);
void razu_remote_start_cores(uint64_t mask);
void razu_remote_stop_cores(uint64_t mask);
uint64_t razu_remote_get_running_cores(void);

// The bootloader's command buffer and boot consoles.
struct remote_console {
    uint64_t nexus_address;
    uint64_t console_address;
    uint64_t output_address; // ring of the NPU's output
    uint64_t input_address;  // ring of the host's input
    uint32_t output_size;
    uint32_t input_size;
    int console_num;
};
int razu_remote_wait_for_bootloader(int timeout_ms);
int razu_remote_send_bootcmd(const char *cmd, int timeout_ms);
remote_console *razu_remote_open_console(int console_num, int timeout_ms, int force);
int razu_remote_close_console(remote_console *con);
int razu_remote_wait_for_console(remote_console *con, int timeout_ms);
int razu_remote_check_console(remote_console *con, int connect, int force);
uint32_t razu_remote_console_read_avail(remote_console *con);
int razu_remote_console_read(remote_console *con, void *dest, int max);
int razu_remote_console_write(remote_console *con, const void *src, int count);
int64_t elapsed_time_ms(const struct timeval *start);

// Calls the protocols share.
uint32_t razu_remote_get_model(void);
void razu_remote_set_model(uint32_t model);
uint64_t razu_remote_get_bootcmd_address(void);
void razu_remote_create_lock(const char *protocol);
void razu_remote_default_lock(void);
void razu_remote_default_unlock(void);

// LMCX_RESET_CTL for the model in use; ends the process when the model has none.
uint64_t remote_lmcx_reset_ctl(void);

// Copies between a mapped window and host memory in the widest units, up to widest bytes (16
// or 8), that both sides' alignment allows.
void remote_window_copy(volatile uint8_t *dst, const volatile uint8_t *src, size_t n,
                        unsigned widest);

// "/dev/mem" mappings.
struct remote_mapping {
    void *start;
    size_t length;
};
void *razu_remote_map_file(const char *path, uint64_t address, size_t length, remote_mapping *rec);
void razu_remote_unmap(remote_mapping *rec);

// Messages, all on standard output. Level -1 is an error; 0 and up are information, shown up
// to the low 8 bits of the debug level.
enum { REMOTE_ERROR = -1 };
int razu_remote_debug_level(void);
void remote_printf(int level, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void remote_perror(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void remote_trace_called(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void remote_trace_return(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
