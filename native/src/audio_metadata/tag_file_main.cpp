// tag_file TITLE ARTIST SAMPLE_ID FILE...: runs the tag command on each file, as the bridge would.
// Used by the tagging benchmark; prints each failure and exits 1 when any file failed.
#include <cstdio>

#include "audio_metadata/audio_metadata.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TITLE ARTIST SAMPLE_ID FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    const tarvel::Status tagged = tarvel::audio_metadata::write_audio_metadata(argv[i], argv[1], argv[2], argv[3]);
    if (!tagged) {
      std::fprintf(stderr, "%s: %s\n", argv[i], tagged.error().c_str());
      status = 1;
    }
  }
  return status;
}
