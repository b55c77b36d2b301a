// kill_trial RECORD [download URL FILENAME FOLDER | tag FILE]: what the program does at its start
// (the sweep of leftovers, with RECORD as the record of temporary files), then one download or one
// tag write, as the bridge would run them. Exits 1 with the error text when the command fails.
#include <cstdio>
#include <functional>
#include <string>

#include "audio_metadata/audio_metadata.h"
#include "download_manager/download_manager.h"

int main(int argc, char** argv) {
  const std::string command = argc > 2 ? argv[2] : "";
  if (argc < 2 || !(argc == 2 || (command == "download" && argc == 6) || (command == "tag" && argc == 4))) {
    std::fprintf(stderr, "usage: kill_trial RECORD [download URL FILENAME FOLDER | tag FILE]\n");
    return 2;
  }
  tarvel::download_manager::start_leftover_sweep(argv[1], [](const std::function<void()>& sweep) { sweep(); });
  std::string error;
  if (command == "download") {
    auto saved = tarvel::download_manager::download_file(argv[3], argv[4], std::string(argv[5]));
    if (!saved.ok()) error = saved.error();
  } else if (command == "tag") {
    const tarvel::Status tagged =
        tarvel::audio_metadata::write_audio_metadata(argv[3], "New title, longer than the old one", "New artist", "42");
    if (!tagged) error = tagged.error();
  }
  if (error.empty()) return 0;
  std::fprintf(stderr, "%s\n", error.c_str());
  return 1;
}
