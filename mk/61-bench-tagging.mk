# Tagging benchmark: our tag command against id3v2, metaflac and TagLib on 1,000 files each.
.PHONY: bench-tagging
bench-tagging:
	bench/tagging/run.sh
