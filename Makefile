# Top-level driver: configure, build, test, demo, bench and the sanitizer run.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD ?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
JOBS       ?= $(shell nproc)
CMAKE_FLAGS ?=
INSTALL_DEPS ?= scripts/install-deps
PREFIX     ?=
DESTDIR    ?=

.PHONY: all build test demo bench bench-run asan fuzz deps install clean

# The makes that cmake --build runs below this one say nothing of the directories they enter.
MAKEFLAGS += --no-print-directory

all: build

# The packages the build, the tests and the demo need: installed when missing, else named.
deps:
	@$(INSTALL_DEPS) --check || { echo "Installing them with $(INSTALL_DEPS)"; $(INSTALL_DEPS); } || \
	  { echo "make: missing packages; install them with $(INSTALL_DEPS) (as root or through sudo)" >&2; exit 1; }

# Configures a build directory when it has no build system yet, or when this run's settings (the
# build type and CMAKE_FLAGS) differ from those make configured it with: then afresh, from a new
# cache, so that no setting of an earlier run stays behind unseen. A directory configured by hand
# is configured again only when CMAKE_FLAGS is given. A failed configure leaves no cache behind,
# so the next run configures afresh instead of stopping at a build system that is not there.
define configure
	@args='$(strip $(2) $(CMAKE_FLAGS))'; stamp='$(1)/.vorn-configure'; \
	if [ -f $(1)/Makefile ] || [ -f $(1)/build.ninja ]; then \
	  if [ -f "$$stamp" ]; then [ "$$(cat "$$stamp")" != "$$args" ] && again=fresh; \
	  elif [ -n '$(strip $(CMAKE_FLAGS))' ]; then again=yes; fi; \
	else again=yes; fi; \
	if [ "$${again:-}" = fresh ]; then \
	  echo "$(1) was configured with: $$(cat "$$stamp")"; echo "configuring it again with: $$args"; \
	  rm -f $(1)/CMakeCache.txt; \
	fi; \
	if [ -n "$${again:-}" ]; then \
	  echo "cmake -S . -B $(1) $$args"; \
	  cmake -S . -B $(1) $$args || { rm -f $(1)/CMakeCache.txt "$$stamp"; exit 1; }; \
	  printf '%s' "$$args" > "$$stamp"; \
	fi
endef

build: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)

# The product root: /opt/vorn unless PREFIX is given; DESTDIR stages it below a directory.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) $(if $(PREFIX),--prefix "$(PREFIX)")

test: build
	scripts/run-tests $(BUILD)

demo: build
	scripts/demo $(BUILD)

asan: deps
	$(call configure,$(ASAN_BUILD),-DCMAKE_BUILD_TYPE=Debug -DVORN_SANITIZE=ON)
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  scripts/run-tests $(ASAN_BUILD)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVORN_BENCH=ON -DVORN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	@echo "benchmarks built in $(BENCH_BUILD)/bench; run them all with make bench-run"

# Every benchmark, repeated and interleaved, with the ratio of each to its peer (bench/README.md).
bench-run: bench
	scripts/run-benchmarks $(BENCH_BUILD)

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (seeded where seeds exist).
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DVORN_FUZZ=ON -DVORN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	scripts/run-fuzz $(FUZZ_BUILD) $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
