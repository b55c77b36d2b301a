// The WAV peer of the tagging benchmark: TagLib's own RIFF INFO writer, on every file named.
#include <taglib/infotag.h>
#include <taglib/wavfile.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TITLE ARTIST COMMENT FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    TagLib::RIFF::WAV::File file(argv[i], false);
    if (!file.isValid()) {
      status = 1;
      continue;
    }
    TagLib::RIFF::Info::Tag* info = file.InfoTag();
    info->setTitle(TagLib::String(argv[1], TagLib::String::UTF8));
    info->setArtist(TagLib::String(argv[2], TagLib::String::UTF8));
    info->setComment(TagLib::String(argv[3], TagLib::String::UTF8));
    if (!file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone)) status = 1;
  }
  return status;
}
