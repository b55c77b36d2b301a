# Kill trials: downloads and tag writes killed at random moments; the file must be whole old or
# whole new and the next start must leave no leftover (not a test suite).
.PHONY: bench bench-kill
bench: bench-kill
bench-kill:
	bench/kill/run.sh
