// tag_list: reads lines "FILE<TAB>TITLE<TAB>ARTIST<TAB>SAMPLE_ID" from standard input and tags each
// file with write_audio_metadata, in one process. Exits 1 when any file failed.
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "audio_metadata/audio_metadata.h"

int main() {
  int status = 0;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::vector<std::string> fields;
    for (size_t start = 0;;) {
      const size_t tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    if (fields.size() != 4) {
      std::fprintf(stderr, "not FILE, TITLE, ARTIST and SAMPLE_ID: %s\n", line.c_str());
      status = 1;
      continue;
    }
    const auto tagged = tarvel::audio_metadata::write_audio_metadata(fields[0], fields[1], fields[2], fields[3]);
    if (!tagged) {
      std::fprintf(stderr, "%s: %s\n", fields[0].c_str(), tagged.error().c_str());
      status = 1;
    }
  }
  return status;
}
