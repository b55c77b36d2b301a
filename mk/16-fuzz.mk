# Bounded fuzzing of the tag writers: a separate clang build with libFuzzer and the address and
# undefined-behaviour sanitizers, seeded with a tiny WAV, MP3 (also with tags of many frame
# kinds, written by mutagen) and FLAC made here, and with the shapes other programs leave (an ID3
# chunk, a WAV without samples, a FLAC behind an ID3 tag, an MP3 with an ID3v1 tag alone).
FUZZ_BUILD := $(BUILD)/native-fuzz
FUZZ_SECONDS ?= 20
FUZZ_WRITERS := wav_info id3_tags flac_tags
TEST_SUITES += test-fuzz

.PHONY: test-fuzz fuzz-build
fuzz-build:
	scripts/cmake-configure.sh native $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang -DTARVEL_FUZZ=ON \
	  -DTARVEL_WITH_SHELL=OFF -DTARVEL_WITH_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS) --target $(addprefix fuzz_,$(FUZZ_WRITERS))

$(FUZZ_BUILD)/seeds/.made:
	mkdir -p $(FUZZ_BUILD)/seeds/wav_info $(FUZZ_BUILD)/seeds/id3_tags $(FUZZ_BUILD)/seeds/flac_tags
	sox -n -r 8000 -c 1 -b 8 $(FUZZ_BUILD)/seeds/wav_info/tone.wav synth 0.02 sine 440
	lame --quiet -b 8 --tt Old --ta Artist --tl Album --add-id3v2 $(FUZZ_BUILD)/seeds/wav_info/tone.wav $(FUZZ_BUILD)/seeds/id3_tags/tone.mp3
	cp $(FUZZ_BUILD)/seeds/wav_info/tone.wav $(FUZZ_BUILD)/seeds/id3_tags/tone.wav
	/usr/bin/python3 native/tests/audio_metadata/make_tagged_mp3.py $(FUZZ_BUILD)/seeds/id3_tags/tone.mp3 $(FUZZ_BUILD)/seeds/id3_tags
	flac --silent --force --padding=64 -T TITLE=Old -o $(FUZZ_BUILD)/seeds/flac_tags/tone.flac $(FUZZ_BUILD)/seeds/wav_info/tone.wav
	/usr/bin/python3 native/fuzz/make_tagged_seeds.py $(FUZZ_BUILD)/seeds
	@touch $@

# Each writer's fuzzer starts from its seeds and the inputs of faults found before (regressions/);
# any crash, sanitizer report or broken outcome stops the run with the input that caused it
# under $(FUZZ_BUILD)/findings.
test-fuzz: fuzz-build $(FUZZ_BUILD)/seeds/.made
	@mkdir -p $(FUZZ_BUILD)/findings
	@set -e; for w in $(FUZZ_WRITERS); do \
	  rm -rf $(FUZZ_BUILD)/corpus/$$w; mkdir -p $(FUZZ_BUILD)/corpus/$$w; \
	  echo "fuzzing $$w for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_BUILD)/fuzz/fuzz_$$w -max_total_time=$(FUZZ_SECONDS) -max_len=16384 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_BUILD)/findings/$$w- \
	    $(FUZZ_BUILD)/corpus/$$w $(FUZZ_BUILD)/seeds/$$w native/fuzz/regressions/$$w 2>&1 | tail -n 12; \
	  test $${PIPESTATUS[0]} -eq 0; \
	done
