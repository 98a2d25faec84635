# Thin wrapper over the CMake presets. `make test` and `make run` work on a fresh machine.
PRESET ?= dev
JOBS ?= 2

FUZZ_SECONDS ?= 300
SOAK_SECONDS ?= 600
SOAK_SEEDS ?= 1-10

.PHONY: all deps build test run demo sweep replay release package bench bench-sweep asan tsan check fuzz soak format clean

all: build

# What the tests need; `make run` installs only what running needs.
deps:
	@scripts/install-deps test

build: deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	ctest --preset $(PRESET)

release:
	@scripts/install-deps run
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target lumo_app lumo_sim

# The release build as a Debian package, build/package/lumo_<version>_<arch>.deb, which
# `apt install ./build/package/lumo_*.deb` installs with what it depends on.
package: release
	@scripts/install-deps package
	cpack --config build/release/CPackConfig.cmake -G DEB -B build/package

# Measurements of the controller against its baseline and limits, as one table, then of
# lumo_sim, and last what its web view costs headless Chromium: while the robot cleans the living
# room and the largest generated home (300 m²), and to open and seek a 10-minute replay; and the
# report of a made-up sweep of 3,200 homes.
bench:
	@scripts/install-deps bench
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS) --target lumo_bench lumo_sim_bench lumo_sim lumo_app \
	  lumo_sim_make_trace
	./build/bench/bench/lumo_bench
	./build/bench/lumo_sim/lumo_sim_bench
	node tests/lumo_sim/browser/page_cost.mjs --sim build/bench/lumo_sim/lumo_sim \
	  --app build/bench/lumo_app --map living_room --artifacts build/bench/page_cost/living_room
	mkdir -p build/bench/page_cost
	./build/bench/lumo_sim/lumo_sim map generate --seed 7 --area 300 \
	  --out build/bench/page_cost/home_300m2.txt
	node tests/lumo_sim/browser/page_cost.mjs --sim build/bench/lumo_sim/lumo_sim \
	  --app build/bench/lumo_app --map build/bench/page_cost/home_300m2.txt \
	  --artifacts build/bench/page_cost/home_300m2
	node tests/lumo_sim/browser/replay_cost.mjs --sim build/bench/lumo_sim/lumo_sim \
	  --make-trace build/bench/lumo_sim/lumo_sim_make_trace --minutes 10 --artifacts build/bench/replay_cost
	node tests/lumo_sim/browser/report_cost.mjs --sim build/bench/lumo_sim/lumo_sim \
	  --homes 3200 --artifacts build/bench/report_cost

# How many sweep runs this machine holds side by side with every run's fidelity kept, one row per
# count of BENCH_SWEEP_JOBS (N at ordinary priority, Nrt with --realtime, which needs root);
# about 7 minutes.
bench-sweep: release
	@scripts/install-deps test
	scripts/bench-sweep build/release/lumo_sim/lumo_sim build/release/lumo_app

HTTP_PORT ?= 8080

# The simulator with its web view and the robot's controller beside it: open the address it
# prints and press POWER ON. Ctrl-C ends both. The run is recorded to build/runs/<time>/trace.jsonl,
# to watch again with `make replay REPLAY=...` (the page's Download saves it as it stands too).
run: release
	@out=build/runs/$$(date +%Y%m%d-%H%M%S); mkdir -p $$out && \
	exec build/release/lumo_sim/lumo_sim --app build/release/lumo_app --http-port $(HTTP_PORT) \
	  --trace $$out/trace.jsonl

# One headless minute on the default map, then the summary. DEMO_SEED picks the speed noise.
DEMO_SEED ?= 1
demo: release
	build/release/lumo_sim/lumo_sim --app build/release/lumo_app --headless --autostart \
	  --duration 60 --seed $(DEMO_SEED)

# Every built-in map x SWEEP_SEEDS x SWEEP_SECONDS with random starts, many runs side by side,
# each with its own lumo_app in its own network, on the virtual clock (or, with SWEEP_SPEED=N, on
# the host's clock N times real time, where reactions are measured), then their report; all in
# build/sweeps/<time>/.
# The report is written whatever became of the runs, after a Ctrl-C too (the failed runs are
# listed in it, with why); then make ends with the sweep's status.
SWEEP_SEEDS ?= 1-8
SWEEP_SECONDS ?= 120
SWEEP_SPEED ?=
sweep: release
	@trap : INT; out=build/sweeps/$$(date +%Y%m%d-%H%M%S); status=0; \
	build/release/lumo_sim/lumo_sim sweep --maps all --seeds '$(SWEEP_SEEDS)' \
	  --duration $(SWEEP_SECONDS) $(if $(SWEEP_SPEED),--speed $(SWEEP_SPEED)) --app build/release/lumo_app \
	  --out $$out || status=$$?; \
	if [ -f $$out/sweep.json ]; then \
	  if build/release/lumo_sim/lumo_sim report $$out; then \
	    echo "results: $$out/report.html (open it in a browser), $$out/summary.json," \
	      "$$out/runs.jsonl (one run per line); to watch any run again: make replay"; \
	  elif [ $$status -eq 0 ]; then status=1; fi; \
	fi; \
	[ $$status -eq 0 ] || echo "the sweep ended with status $$status"; \
	exit $$status

# The player on recorded runs: REPLAY (a trace, or a folder of them) or else the newest sweep
# that holds runs, whose report then opens each run's replay from its row.
REPLAY ?=
replay: release
	@path='$(REPLAY)'; [ -n "$$path" ] || path=$$(scripts/newest-sweep build/sweeps); \
	[ -n "$$path" ] || { echo "no sweep to replay yet: make sweep, or make replay REPLAY=TRACE"; exit 2; }; \
	build/release/lumo_sim/lumo_sim replay "$$path" --http-port $(HTTP_PORT)

# The sanitizer builds are clang's: it builds them in about half gcc's time, and its
# -Wthread-safety checks the lock rules written into the code.
asan tsan:
	@scripts/install-deps check
	cmake --preset $@
	cmake --build --preset $@ -j $(JOBS)
	ctest --preset $@

# What CI runs: every suite, plain and under both sanitizers, fuzzing and the soak (scripts/check
# says in what order, and what runs side by side).
check:
	@JOBS=$(JOBS) scripts/check

# lumo_app against a hostile peer for SOAK_SECONDS, once per seed of SOAK_SEEDS (1-10, or a list
# such as 3,7), all side by side, each in its own network namespace; fails on any breach of its
# contract and names the seeds that breached.
soak: build
	scripts/soak --soak build/$(PRESET)/tests/lumo_soak --app build/$(PRESET)/lumo_app \
	  --seconds $(SOAK_SECONDS) --seeds '$(SOAK_SEEDS)'

# Fuzzes the link's input side for FUZZ_SECONDS. New inputs go to build/fuzz/corpus; a crash
# leaves its input in build/fuzz/ and fails: add it to tests/fuzz/corpus/wire.
fuzz:
	@scripts/install-deps check
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target lumo_wire_fuzzer
	mkdir -p build/fuzz/corpus
	./build/fuzz/lumo_wire_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=8192 -print_final_stats=1 \
	  -artifact_prefix=build/fuzz/ build/fuzz/corpus tests/fuzz/corpus/wire

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build
