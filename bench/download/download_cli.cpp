// download_cli URL FILENAME FOLDER: saves URL with download_file and prints the saved path.
#include <cstdio>

#include "download_manager/download_manager.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: download_cli URL FILENAME FOLDER\n");
    return 2;
  }
  auto saved = tarvel::download_manager::download_file(argv[1], argv[2], std::string(argv[3]));
  if (!saved.ok()) {
    std::fprintf(stderr, "%s\n", saved.error().c_str());
    return 1;
  }
  std::printf("%s\n", saved.value().c_str());
  return 0;
}
