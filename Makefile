# Front door of the project. `make run` and `make test` do all the set-up a
# fresh checkout needs (given the packages that .ci/run installs).
BUILD ?= build
PI_BUILD ?= build-pi
JOBS ?= $(shell nproc)
CMAKE ?= cmake
PREFIX ?= /usr/local

.PHONY: all build run test build-pi test-consumer install uninstall clean

all: build

$(BUILD)/CMakeCache.txt:
	$(CMAKE) -S . -B $(BUILD) -DHW_BOARD=sim -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: $(BUILD)/CMakeCache.txt
	$(CMAKE) --build $(BUILD) -j $(JOBS)

# gsm-console on the simulated board, in this terminal.
run: build
	$(BUILD)/bin/gsm-console

# libFuzzer targets, built with clang apart from this build (fuzz/Makefile):
# every target for FUZZ_SECONDS each, or a few seconds each on its seeds.
FUZZ_SECONDS ?= 60
.PHONY: fuzz fuzz-smoke
fuzz fuzz-smoke:
	$(MAKE) -C fuzz $@ FUZZ_SECONDS=$(FUZZ_SECONDS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The Pi build compiled on this host, to keep it compiling (not run here).
build-pi:
	$(CMAKE) -S . -B $(PI_BUILD) -DHW_BOARD=pi -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(PI_BUILD) -j $(JOBS)

# Builds a program of somebody else's against an installed sim build, with
# find_package and with pkg-config, and runs it.
test-consumer: build
	tests/consumer/run.sh $(BUILD)

# Installs the build (sim on a PC, pi on the Pi) under PREFIX; DESTDIR stages it.
install: build
	$(CMAKE) --install $(BUILD) --prefix $(PREFIX)

uninstall:
	@test -f $(BUILD)/install_manifest.txt || { echo "nothing installed from $(BUILD)"; exit 1; }
	xargs -d '\n' rm -f < $(BUILD)/install_manifest.txt
	rm -f $(BUILD)/install_manifest.txt

clean:
	rm -rf $(BUILD) $(PI_BUILD)
