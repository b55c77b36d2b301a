/*
 * Sends commands through the dispatcher and checks which names it takes, how it words argument
 * errors and what a finished command answers. A test gives a command and a body to call, which
 * passes them on with a responder that fulfils a promise, then turns the JSON text that comes back
 * into an Answer. The expected argument errors get their common frame from invalid, so the tables
 * spell out just the cause. The test of the optional folder skips this path and asks the argument
 * reader directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "lib/dispatch.h"

namespace {
using shell::Json;

// When handled is false, ok and value still have their defaults, so they tell nothing about the
// command.
struct Answer {
  bool handled = false;
  bool ok = false;
  Json value;
};

// Dispatches one call and waits for its answer.
Answer call(const std::string& command, shell::InvokeBody body) {
  // The callback holds a share of the promise, so the promise lives as long as a copy of the
  // callback does, even past the return from here.
  auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = promise->get_future();
  shell::Responder responder([promise](bool ok, std::string json) {
    // A promise takes one value: a second answer to the same call would throw std::future_error
    // here.
    promise->set_value({ok, std::move(json)});
  });
  Answer answer;
  answer.handled = tarvel::app::dispatch_command(
      shell::Invoke{command, std::move(body), responder, {"main", "main", "tarvel://localhost"}});
  // A name that is not taken brings no answer, so waiting could do nothing but run out the ten
  // seconds.
  if (!answer.handled) return answer;
  // EXPECT, because ASSERT returns without a value and cannot stand in a function that returns an
  // Answer.
  EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto [ok, json] = future.get();
  answer.ok = ok;
  // The responder gets JSON text, so an error arrives as a quoted JSON string. That is why the
  // tests compare with Json(c.error) and not with the bare text.
  answer.value = Json::parse(json);
  return answer;
}

// With "url", "download_file" and "x" this gives: invalid args `url` for command `download_file`:
// x.
std::string invalid(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}

TEST(Dispatch, NamesMatchExactlyOrAreNotTaken) {
  // Near misses by case, a blank at either end, a missing or an added part, and the empty name. A
  // lookup that trims, folds case or matches prefixes would take one of them.
  for (const char* name : {"Download_file", " download_file", "download_file ", "download",
                           "clear_temp_cache2", "CLEAR_TEMP_CACHE", ""}) {
    EXPECT_FALSE(call(name, Json::object()).handled) << '"' << name << '"';
  }
}

// The first row lacks both url and filename, yet the error names url alone, since checking stops
// at the first bad key. The array row shows that elements are not matched to keys by position:
// filePath counts as missing although the array has four strings.
TEST(Dispatch, ArgumentErrorsNameTheFirstBadKey) {
  struct Case {
    const char* command;
    Json args;
    std::string error;
  };
  // The cause quotes the value of a number or boolean, while null and maps are named by their kind
  // alone.
  const std::string number = "invalid type: integer `5`, expected a string";
  const Case cases[] = {
      {"download_file", Json::object(),
       invalid("url", "download_file", "command download_file missing required key url")},
      {"download_file", {{"url", 5}, {"filename", "a.wav"}}, invalid("url", "download_file", number)},
      {"download_file", {{"url", "http://x/a"}, {"filename", "a"}, {"destFolder", 5}},
       invalid("destFolder", "download_file", number)},
      {"download_file", {{"url", "http://x/a"}, {"filename", "a"}, {"destFolder", false}},
       invalid("destFolder", "download_file", "invalid type: boolean `false`, expected a string")},
      {"download_to_temp", {{"url", "u"}, {"file_name", "f"}, {"sampleId", "1"}},
       invalid("filename", "download_to_temp",
               "command download_to_temp missing required key filename")},
      {"download_to_temp", {{"url", "u"}, {"filename", "f"}, {"sampleId", 1.5}},
       invalid("sampleId", "download_to_temp", "invalid type: floating point `1.5`, expected a string")},
      {"reveal_in_folder", {{"path", nullptr}},
       invalid("path", "reveal_in_folder", "invalid type: null, expected a string")},
      {"reveal_in_folder", {{"path", {{"a", 1}}}},
       invalid("path", "reveal_in_folder", "invalid type: map, expected a string")},
      {"write_audio_metadata",
       {{"filePath", "/x.mp3"}, {"title", nullptr}, {"artist", "a"}, {"sampleId", "1"}},
       invalid("title", "write_audio_metadata", "invalid type: null, expected a string")},
      {"write_audio_metadata", Json::array({"/x.mp3", "t", "a", "1"}),
       invalid("filePath", "write_audio_metadata",
               "command write_audio_metadata missing required key filePath")},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.command, c.args);
    // Bad arguments still count as handled; the refusal shows in ok. Stopping here keeps a name
    // that was not taken from being compared as an answer.
    ASSERT_TRUE(answer.handled);
    EXPECT_FALSE(answer.ok) << c.command << " " << c.args;
    EXPECT_EQ(answer.value, Json(c.error));
  }
  // A raw byte body has no keys to look up, so the first required key is reported with a cause of
  // its own instead of as missing.
  const Answer bytes = call("download_file", std::vector<uint8_t>{1, 2, 3});
  EXPECT_EQ(bytes.value, Json(invalid("url", "download_file",
                                      "command download_file expected a value for key url but the "
                                      "IPC call used a bytes payload")));
}

// Null means absent here, whereas a required string refuses it. An empty string stays a value, and
// an array body gives no folder rather than an error.
TEST(Dispatch, OptionalFolderIsAbsentWhenMissingOrNull) {
  struct Case {
    Json args;
    std::optional<std::string> folder;
  };
  const Case cases[] = {
      {Json::object(), std::nullopt},
      {{{"destFolder", nullptr}}, std::nullopt},
      {{{"destFolder", ""}}, std::string()},
      {{{"destFolder", "/music"}, {"sampleId", "7"}}, std::string("/music")},
      {Json::array({"/music"}), std::nullopt},
  };
  for (const Case& c : cases) {
    auto folder = tarvel::app::optional_string_arg(c.args, "download_file", "destFolder");
    // The value may be read only once the result is known to be good, hence ASSERT.
    ASSERT_TRUE(folder.ok()) << c.args;
    EXPECT_EQ(folder.value(), c.folder) << c.args;
  }
}

TEST(Dispatch, CommandsRunWithTheirArgumentsAndAnswerTheirOutcome) {
  // clear_temp_cache ignores whatever it is given.
  for (shell::InvokeBody body : {shell::InvokeBody(Json{{"x", 1}}),
                                 shell::InvokeBody(std::vector<uint8_t>{9})}) {
    // The loop variable is a copy, as the elements of an initializer list are const; so it can be
    // moved from.
    const Answer cleared = call("clear_temp_cache", std::move(body));
    EXPECT_TRUE(cleared.ok);
    // Success with nothing to report is JSON null.
    EXPECT_EQ(cleared.value, Json(nullptr));
  }
  // An extension no writer takes succeeds without touching the file; extra members are ignored.
  const Answer tagged = call("write_audio_metadata", Json{{"filePath", "/nowhere/a.ogg"},
                                                      {"title", "t"},
                                                      {"artist", "a"},
                                                      {"sampleId", "1"},
                                                      {"extra", true}});
  EXPECT_TRUE(tagged.ok);
  EXPECT_EQ(tagged.value, Json(nullptr));
  // A writer's error text comes back unchanged.
  const Answer failed = call("write_audio_metadata", Json{{"filePath", "/nowhere/a.wav"},
                                                      {"title", "t"},
                                                      {"artist", "a"},
                                                      {"sampleId", "1"}});
  EXPECT_FALSE(failed.ok);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // system's reason after the prefix is left open.
  EXPECT_EQ(failed.value.get<std::string>().rfind("read wav failed: ", 0), 0u) << failed.value;
}

}  // namespace
