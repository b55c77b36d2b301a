# Tagging benchmark: our tag command against id3v2, metaflac and TagLib on 1 s, 1 min and 10 min files.
.PHONY: bench bench-tagging
bench: bench-tagging
bench-tagging:
	bench/tagging/run.sh
