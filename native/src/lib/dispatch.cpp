/*
 * Turns a named command with its JSON body into a call of the download manager or the audio
 * metadata writer, and the result into a resolve or a reject. dispatch_command looks the name up
 * on the caller's side, then spawns a task that runs the matching wrapper. The wrapper reads its
 * arguments, stops at the first bad one and otherwise makes the call, answering an Outcome, so
 * only the task uses the responder. The command table is the one piece of shared state and does
 * not change once built.
 */
#include "lib/dispatch.h"

#include <array>
#include <functional>
#include <utility>

#include "audio_metadata/audio_metadata.h"
#include "download_manager/download_manager.h"
#include "shell/runtime.h"

namespace tarvel::app {
namespace {

using shell::Json;

// What a command answers: null, a text, or an error text.
using Outcome = Result<std::optional<std::string>>;

std::string arg_error(std::string_view command, std::string_view key, std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

// How the JSON reader names a value of the wrong type.
std::string describe(const Json& value) {
  // Scalars show their value, so 5 gives "integer `5`", while arrays and objects give only their
  // kind and their content stays out of the error text. Strings would fall to the default, but
  // both callers come here only after is_string() has failed.
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean `" + value.dump() + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case Json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// The member `key`: nothing when it is missing; an error for a bytes payload.
Result<const Json*> member(const shell::InvokeBody& body, std::string_view command,
                           std::string_view key) {
  const Json* args = std::get_if<Json>(&body);
  if (args == nullptr) {
    return make_error(arg_error(command, key,
                                "command " + std::string(command) + " expected a value for key " +
                                    std::string(key) + " but the IPC call used a bytes payload"));
  }
  // A body that is JSON but no object, null for instance, counts as one without the key: a
  // required argument is then reported missing and an optional one is empty.
  if (!args->is_object()) return static_cast<const Json*>(nullptr);
  const auto found = args->find(std::string(key));
  // The pointer leads into `body`, so it is good only while the body lives unchanged; the callers
  // copy the string out.
  return found == args->end() ? nullptr : &*found;
}

// Success without a text becomes the empty optional, which the task resolves as JSON null.
Outcome from(Status status) {
  if (!status) return make_error(status.error());
  return std::optional<std::string>();
}

Outcome from(Result<std::string> result) {
  if (!result) return make_error(result.error());
  return std::optional<std::string>(std::move(result).value());
}

// One command: reads its arguments in order and runs its steps.
using Command = std::function<Outcome(const shell::InvokeBody&)>;

// The required arguments in order; the first that cannot be read ends the reading.
template <size_t N>
Result<std::array<std::string, N>> required_args(const shell::InvokeBody& body,
                                                 std::string_view command,
                                                 const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> values;
  for (size_t i = 0; i < N; ++i) {
    // Order decides which error is seen: with both "url" and "filename" missing, the answer names
    // "url".
    auto value = required_string_arg(body, command, keys[i]);
    if (!value) return make_error(value.error());
    values[i] = std::move(value).value();
  }
  return values;
}

Outcome download_file(const shell::InvokeBody& body) {
  constexpr std::string_view name = "download_file";
  auto args = required_args<2>(body, name, {"url", "filename"});
  if (!args) return make_error(args.error());
  // Read after the required arguments, so a missing "url" is reported before a "destFolder" of the
  // wrong type.
  auto dest = optional_string_arg(body, name, "destFolder");
  if (!dest) return make_error(dest.error());
  const auto& [url, filename] = args.value();
  return from(download_manager::download_file(url, filename, dest.value()));
}

Outcome download_to_temp(const shell::InvokeBody& body) {
  auto args = required_args<3>(body, "download_to_temp", {"url", "filename", "sampleId"});
  if (!args) return make_error(args.error());
  const auto& [url, filename, sample_id] = args.value();
  return from(download_manager::download_to_temp(url, filename, sample_id));
}

Outcome clear_temp_cache(const shell::InvokeBody&) {
  return from(download_manager::clear_temp_cache());
}

Outcome reveal_in_folder(const shell::InvokeBody& body) {
  auto args = required_args<1>(body, "reveal_in_folder", {"path"});
  if (!args) return make_error(args.error());
  return from(download_manager::reveal_in_folder(args.value()[0]));
}

Outcome write_audio_metadata(const shell::InvokeBody& body) {
  auto args = required_args<4>(body, "write_audio_metadata",
                               {"filePath", "title", "artist", "sampleId"});
  if (!args) return make_error(args.error());
  const auto& [file_path, title, artist, sample_id] = args.value();
  return from(audio_metadata::write_audio_metadata(file_path, title, artist, sample_id));
}

const Command* find_command(std::string_view name) {
  // Built at the first call and kept until the program ends, so the returned pointer stays valid
  // in a task that outlives dispatch_command.
  static const std::pair<std::string_view, Command> kCommands[] = {
      {"download_file", download_file},
      {"download_to_temp", download_to_temp},
      {"clear_temp_cache", clear_temp_cache},
      {"reveal_in_folder", reveal_in_folder},
      {"write_audio_metadata", write_audio_metadata},
  };
  for (const auto& [known, command] : kCommands) {
    if (known == name) return &command;
  }
  return nullptr;
}

}  // namespace

Result<std::string> required_string_arg(const shell::InvokeBody& body, std::string_view command,
                                        std::string_view key) {
  auto found = member(body, command, key);
  if (!found) return make_error(found.error());
  const Json* value = found.value();
  if (value == nullptr) {
    return make_error(arg_error(command, key,
                                "command " + std::string(command) + " missing required key " +
                                    std::string(key)));
  }
  // An explicit null ends here as "invalid type: null, expected a string", unlike a missing key,
  // which has its own error above.
  if (!value->is_string()) {
    return make_error(arg_error(command, key, "invalid type: " + describe(*value) + ", expected a string"));
  }
  return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_arg(const shell::InvokeBody& body,
                                                       std::string_view command,
                                                       std::string_view key) {
  auto found = member(body, command, key);
  if (!found) return make_error(found.error());
  const Json* value = found.value();
  // Null and a missing key mean the same here, but a number or another wrong type is still an
  // error rather than being ignored.
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  if (!value->is_string()) {
    return make_error(arg_error(command, key, "invalid type: " + describe(*value) + ", expected a string"));
  }
  return std::optional<std::string>(value->get<std::string>());
}

// False means the name is not in the table: no task was started and the responder was not answered
// here.
bool dispatch_command(shell::Invoke invoke) {
  const Command* command = find_command(invoke.command);
  if (command == nullptr) return false;
  if (invoke.command == "clear_temp_cache") {
    // It reads no argument: only the responder goes with the task.
    invoke.body = Json(nullptr);
    invoke.access = {};
  }
  // `command` points into the static table, not into `invoke`, so moving `invoke` into the task
  // leaves it valid.
  shell::runtime::spawn([command, invoke = std::move(invoke)] {
    Outcome outcome = (*command)(invoke.body);
    if (!outcome) {
      invoke.responder.reject(outcome.error());
    } else if (outcome.value()) {
      // The branch tests whether a text is there, not whether it has characters: an empty string
      // would resolve as "" and not as null.
      invoke.responder.resolve(Json(*outcome.value()));
    } else {
      invoke.responder.resolve(Json(nullptr));
    }
  });
  return true;
}

}  // namespace tarvel::app
