# Front door of the project. `make run` and `make test` do all the set-up a
# fresh checkout needs: each first installs the packages of .ci/packages that
# it needs and the machine lacks (as root; otherwise it prints the sudo line
# to run and stops).
BUILD ?= build
PI_BUILD ?= build-pi
ARM_BUILD ?= build-arm
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
JOBS ?= $(shell nproc)
# The suites on the wall clock wait (the layer's timing, modem-sim, gammu),
# so a small machine runs more tests at once than it has cores: at least 8.
TEST_JOBS ?= $(shell n=$(JOBS); [ $$n -lt 8 ] && n=8; echo $$n)
CMAKE ?= cmake
ARMHF_TOOLCHAIN = $(CURDIR)/cmake/armhf.cmake
BUILD_TYPE = -DCMAKE_BUILD_TYPE=RelWithDebInfo
PREFIX ?= /usr/local

# Any report of the sanitizers ends the test that made it, and fails it.
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
export ASAN_OPTIONS ?= halt_on_error=1:detect_leaks=1
export UBSAN_OPTIONS ?= halt_on_error=1:print_stacktrace=1

.PHONY: all build packages-run packages-test run test test-sanitize test-tsan pi build-pi test-arm test-consumer test-emulated-pi stress install uninstall clean

all: build

packages-run:
	@.ci/install-packages run

packages-test:
	@.ci/install-packages run test

# A build configured first by make run has no tests and benchmarks, so that it
# needs no GoogleTest; whatever builds the whole turns them on.
CONFIGURE = $(CMAKE) -S . -B $(BUILD) -DHW_BOARD=sim $(BUILD_TYPE)

build: packages-test
	@grep -qsx 'BUILD_TESTING:BOOL=ON' $(BUILD)/CMakeCache.txt && \
	  grep -qsx 'HW_BUILD_BENCH:BOOL=ON' $(BUILD)/CMakeCache.txt || \
	  $(CONFIGURE) -DBUILD_TESTING=ON -DHW_BUILD_BENCH=ON
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# gsm-console on the simulated board, in this terminal: only it, the
# examples, modem-sim and what they link are built.
RUN_PROGRAMS = gsm-console send-sms read-sms call modem-sim
run: packages-run
	@test -f $(BUILD)/CMakeCache.txt || $(CONFIGURE) -DBUILD_TESTING=OFF -DHW_BUILD_BENCH=OFF
	$(CMAKE) --build $(BUILD) -j $(JOBS) --target $(RUN_PROGRAMS)
	$(BUILD)/bin/gsm-console

# libFuzzer targets, built with clang apart from this build (fuzz/Makefile):
# every target for FUZZ_SECONDS each, or a few seconds each on its seeds.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-smoke
fuzz fuzz-smoke:
	$(MAKE) -C fuzz -j $(JOBS) $@ FUZZ_SECONDS=$(FUZZ_SECONDS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The sim build under AddressSanitizer and UndefinedBehaviorSanitizer.
$(SANITIZE_BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(SANITIZE_BUILD) -DHW_BOARD=sim $(BUILD_TYPE) -DHW_BUILD_BENCH=OFF \
	  "-DCMAKE_C_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)"

test-sanitize: $(SANITIZE_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The whole suite under ThreadSanitizer, in a build of its own (the
# watcher threads of the interrupts run beside the main thread).
test-tsan:
	$(CMAKE) -S . -B $(TSAN_BUILD) -DHW_BOARD=sim -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_FLAGS=-fsanitize=thread -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DHW_BUILD_BENCH=OFF
	$(CMAKE) --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 $(TSAN_OPTIONS)" ctest --output-on-failure -j $(TEST_JOBS)

# The Pi build, cross-compiled for armhf; its tests check the machine code.
$(PI_BUILD)/CMakeCache.txt:
	@command -v arm-linux-gnueabihf-g++ >/dev/null || \
	  { echo "make pi needs arm-linux-gnueabihf-g++ (apt-get install g++-arm-linux-gnueabihf)"; exit 1; }
	$(CMAKE) -S . -B $(PI_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ARMHF_TOOLCHAIN) -DHW_BOARD=pi $(BUILD_TYPE)

pi: $(PI_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(PI_BUILD) -j $(JOBS)
	cd $(PI_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

build-pi: pi

# The sim build cross-compiled for armhf, its tests run under qemu-arm:
# 32-bit long and pointers, the Pi's alignment and memory order.
$(ARM_BUILD)/CMakeCache.txt:
	@command -v arm-linux-gnueabihf-g++ >/dev/null || \
	  { echo "make test-arm needs arm-linux-gnueabihf-g++ (apt-get install g++-arm-linux-gnueabihf)"; exit 1; }
	@command -v qemu-arm >/dev/null || \
	  { echo "make test-arm needs qemu-arm (apt-get install qemu-user)"; exit 1; }
	$(CMAKE) -S . -B $(ARM_BUILD) -DCMAKE_TOOLCHAIN_FILE=$(ARMHF_TOOLCHAIN) -DHW_BOARD=sim $(BUILD_TYPE) \
	  -DHW_BUILD_BENCH=OFF

test-arm: $(ARM_BUILD)/CMakeCache.txt
	$(CMAKE) --build $(ARM_BUILD) -j $(JOBS)
	cd $(ARM_BUILD) && ctest --output-on-failure -j $(TEST_JOBS)

# The suites that threads and timing can break, run many times side by side
# under qemu-arm and under the sanitizers, as a loaded CI machine runs them:
# reports the runs that failed and those that hung. Not part of .ci/run (it
# takes a while); STRESS_SUITES, STRESS_BUILDS, STRESS_RUNS, STRESS_JOBS and
# STRESS_HANG (seconds) choose what, where, how often, how many at a time and
# when a run counts as hung.
STRESS_SUITES ?= interrupts_test serial_test serial_read_test console_test
STRESS_BUILDS ?= $(ARM_BUILD) $(SANITIZE_BUILD)
STRESS_RUNS ?= 240
STRESS_JOBS ?= 16
STRESS_HANG ?= 300

stress: $(ARM_BUILD)/CMakeCache.txt $(SANITIZE_BUILD)/CMakeCache.txt
	@for b in $(STRESS_BUILDS); do $(CMAKE) --build $$b -j $(JOBS) || exit 1; done
	@status=0; for b in $(STRESS_BUILDS); do \
	  tests/stress/run.sh $$b $(STRESS_RUNS) $(STRESS_JOBS) $(STRESS_HANG) $(STRESS_SUITES) || status=1; \
	done; exit $$status

# The Pi build, unchanged, on an emulated Raspberry Pi 2 (QEMU raspi2b,
# armhf kernel) and 3 (raspi3b, arm64 kernel), against modem-sim on the host.
# Needs qemu-system-arm, device-tree-compiler, cpio and the armhf
# architecture in apt (see .ci/run). With QEMU 10 also a Pi 4 (raspi4b) and
# the layer's I2C and SPI on QEMU's models, and the layer's kernel path as
# an unprivileged user on a Pi 2, 3 and 4. The guests' output stays in
# $(BUILD)/emulated-pi/guest.log, guest-pi3.log, guest-pi4.log,
# guest-pi2-buses.log and guest-pi3-buses.log. EMULATED_PI_GUESTS picks
# guests (pi2 pi3 pi4 pi2-buses pi3-buses), EMULATED_PI_WORK their folder,
# EMULATED_PI_PACKAGES one for the downloads that side-by-side runs share
# (.ci/run boots each guest apart).
EMULATED_PI_WORK ?= $(BUILD)/emulated-pi
test-emulated-pi: build
	tests/emulated_pi/run.sh $(EMULATED_PI_WORK) $(BUILD)

# Builds a program of somebody else's against an installed sim build (with
# find_package and with pkg-config) and with pigsm as its subproject
# (add_subdirectory and FetchContent), and runs it and its own device test.
test-consumer: build
	JOBS=$(JOBS) tests/consumer/run.sh $(BUILD)

# Installs the build (sim on a PC, pi on the Pi) under PREFIX; DESTDIR stages it.
install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD) $(PI_BUILD) $(ARM_BUILD) $(SANITIZE_BUILD) $(TSAN_BUILD)
