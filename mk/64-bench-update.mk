# The updater: installs killed at random moments, and whether a new process on the web profile
# keeps the session and the queue while the old one ends (not test suites).
.PHONY: bench bench-update-kill bench-profile-overlap
bench: bench-update-kill bench-profile-overlap
bench-update-kill:
	bench/update/kill-trials.sh
bench-profile-overlap: native-build e2e/node_modules/.installed local-service/node_modules/.installed
	cd e2e && $(ISOLATED) node --import tsx ../bench/update/profile-overlap.mts
