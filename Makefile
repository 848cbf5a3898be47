# Front door of the build. Everything is built by CMake into build/; the two set-up commands
# a newcomer needs are 'make demo' and 'make check'.

BUILD   ?= build
PREFIX  ?= /usr/local
DESTDIR ?=
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=
ASAN_BUILD  ?= $(BUILD)/asan

.PHONY: all deps configure build check check-sanitized demo bench install clean

all: build

# Installs missing Debian packages (as root) only when a tool the build needs is absent or the
# package lists changed since the last successful run.
deps: $(BUILD)/.deps-stamp
$(BUILD)/.deps-stamp: scripts/install-deps $(wildcard scripts/deps/*)
	@mkdir -p $(BUILD)
	@if [ "$$(id -u)" -eq 0 ]; then scripts/install-deps; \
	 else echo "not root: skipping scripts/install-deps"; fi
	@touch $@

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DCMAKE_INSTALL_PREFIX=$(PREFIX) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

check: build
	@cd $(BUILD) && ctest --output-on-failure -j $(JOBS) --timeout 1500
	@$(MAKE) --no-print-directory check-sanitized

# The end-to-end tests once more, on a second tree whose dynamic deliverables carry ASan and
# UBSan with leak checks on (cmake/sanitize-deliverables.cmake); every report fails the pass.
check-sanitized: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQEL_SANITIZE_DELIVERABLES=ON $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(ASAN_BUILD) --target e2e-programs -j $(JOBS)
	@cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS) -R '^e2e/' --timeout 600

demo: build
	@scripts/demo $(BUILD)

bench: build
	@cmake --build $(BUILD) --target bench-run

install: build
	@DESTDIR=$(DESTDIR) cmake --install $(BUILD)

clean:
	rm -rf $(BUILD)
