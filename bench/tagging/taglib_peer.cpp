// The TagLib peer of the tagging benchmark: TagLib's own writers on every file named, the RIFF
// INFO list for .wav and an ID3v2.4 tag for .mp3.
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>

#include <cstdio>
#include <string>

namespace {

template <typename Tag>
void set(Tag* tag, char** argv) {
  tag->setTitle(TagLib::String(argv[1], TagLib::String::UTF8));
  tag->setArtist(TagLib::String(argv[2], TagLib::String::UTF8));
  tag->setComment(TagLib::String(argv[3], TagLib::String::UTF8));
}

bool tag_file(const std::string& path, char** argv) {
  if (path.size() > 4 && path.substr(path.size() - 4) == ".mp3") {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid()) return false;
    set(file.ID3v2Tag(true), argv);
    return file.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, TagLib::ID3v2::v4);
  }
  TagLib::RIFF::WAV::File file(path.c_str(), false);
  if (!file.isValid()) return false;
  set(file.InfoTag(), argv);
  return file.save(TagLib::RIFF::WAV::File::Info, TagLib::File::StripNone);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: %s TITLE ARTIST COMMENT FILE...\n", argv[0]);
    return 2;
  }
  int status = 0;
  for (int i = 4; i < argc; ++i) {
    if (!tag_file(argv[i], argv)) status = 1;
  }
  return status;
}
