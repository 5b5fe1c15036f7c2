# SPDX-License-Identifier: MIT
# The README's two commands, `./build.sh test` and `./build.sh run`, install what is missing
# (make among it) and then run `make test` and `make run`; with everything there, make alone
# does the same.
JOBS ?= $(shell nproc)

.PHONY: all deps build test test-asan test-tsan run package clean

all: build

deps:
	@bash tools/deps.sh

build: deps
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLMR_CORE_ONLY=OFF
	cmake --build build -j $(JOBS)

test-asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DQLMR_SANITIZE=ON -DQLMR_CORE_ONLY=ON
	cmake --build build-asan -j $(JOBS) --target core_tests
	# The wide-folder backlog test keeps its smallest bound but not its full count: under the
	# sanitizer half a million entries take minutes.
	cd build-asan && QLMR_TEST_WIDE_ENTRIES=50000 ctest --output-on-failure -L core -j $(JOBS)

test-tsan: deps
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLMR_TSAN=ON -DQLMR_CORE_ONLY=ON
	cmake --build build-tsan -j $(JOBS) --target tsan_stress
	cd build-tsan && ctest --output-on-failure -L stress

test: build
	cd build && ctest --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-tsan

run: build
	@bash tools/make_demo.sh build/demo
	./build/quillmere build/demo/demo.qlmr

# The Debian package (dpkg-buildpackage on a copy of the tree) into build/deb/.
package: deps
	JOBS=$(JOBS) bash tools/make_deb.sh build/deb

clean:
	rm -rf build build-asan build-tsan
