// The command handler of the five native commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "shell/app.h"

namespace tarvel::app {

// Takes over a call of download_file, download_to_temp, clear_temp_cache, reveal_in_folder or
// write_audio_metadata (names compared byte for byte) and starts it as a task on the worker pool;
// answers false, without answering the call, for any other name.
bool dispatch_command(shell::Invoke invoke);

// The argument readers of the commands' tasks. Errors are the bridge's texts:
// "invalid args `key` for command `name`: <cause>".
Result<std::string> required_string_arg(const shell::InvokeBody& body, std::string_view command,
                                        std::string_view key);
// A missing member and null are both absent.
Result<std::optional<std::string>> optional_string_arg(const shell::InvokeBody& body,
                                                       std::string_view command,
                                                       std::string_view key);

}  // namespace tarvel::app
