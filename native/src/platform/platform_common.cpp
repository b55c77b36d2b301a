// The parts of the platform layer that are the same everywhere.
#include "platform/platform.h"

namespace tarvel::platform {

std::string explorer_command_line(std::string_view path) {
  std::string argument = "/select,";
  for (char c : path) argument += c == '/' ? '\\' : c;

  // The quoting that the Windows C runtime undoes when it splits a command line into arguments.
  const bool quote = argument.find_first_of(" \t") != std::string::npos;
  std::string line = "\"explorer\" ";
  if (quote) line += '"';
  std::size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else {
      if (c == '"') line.append(backslashes + 1, '\\');
      backslashes = 0;
    }
    line += c;
  }
  if (quote) {
    line.append(backslashes, '\\');
    line += '"';
  }
  return line;
}

}  // namespace tarvel::platform
