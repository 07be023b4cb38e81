# The two set-up commands: `make run` and `make test`.
BUILD      ?= build
ASAN_BUILD ?= build-asan
BENCH_BUILD?= build-bench
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 30
JOBS       ?= $(shell nproc)

.PHONY: all deps build run test test-asan bench fuzz package check-package clean

all: build

deps:
	./scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/src/app/velmora

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan: deps
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON -DVELMORA_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	cmake --build $(BENCH_BUILD) --target run_benchmarks

# libFuzzer targets (clang, address and undefined-behaviour sanitizers), each run FUZZ_SECONDS on its seed corpus.
fuzz: deps
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target fuzz_targets
	FUZZ_SECONDS=$(FUZZ_SECONDS) ./scripts/run-fuzz.sh $(FUZZ_BUILD)

package: build
	rm -f $(BUILD)/velmora_*.deb
	cd $(BUILD) && cpack -G DEB

# The package as Debian and software centres judge it: lintian, and the metadata and menu entry it installs.
# The metadata is validated offline: its home page and screenshot addresses are not fetched.
check-package: package
	rm -rf $(BUILD)/package-root
	dpkg-deb -x $(BUILD)/velmora_*.deb $(BUILD)/package-root
	lintian --fail-on error,warning $(BUILD)/velmora_*.deb
	appstreamcli validate --no-net --pedantic $(BUILD)/package-root/usr/share/metainfo/*.metainfo.xml
	@# desktop-file-validate exits 0 on hints; any output at all fails the check.
	out=$$(desktop-file-validate --warn-kde $(BUILD)/package-root/usr/share/applications/velmora.desktop 2>&1); \
		echo "$$out"; [ -z "$$out" ]

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(BENCH_BUILD) $(FUZZ_BUILD)
