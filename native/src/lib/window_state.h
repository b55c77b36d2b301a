// The main window's remembered geometry and its small JSON file. Housekeeping: no failure here is
// shown, logged or returned to a caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace tarvel::app {

// The outer rectangle (frame included) in physical pixels, and whether the window was maximised.
struct WindowState {
  int32_t x = 0;
  int32_t y = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// The program's data folder: "tarvel" under the roaming application-data folder, else under the
// temporary folder. Computed anew at each call.
std::filesystem::path app_data_dir();

// "window_state.json" in the program's data folder.
std::filesystem::path window_state_path();

// The file's exact text: compact JSON with x, y, width, height, maximized in this order.
std::string serialize_window_state(const WindowState& state);

// Writes the file in place (creating its folder first); every error is ignored.
void save_window_state(const WindowState& state);

// Reads a whole file text: one object (the five names once each, other members skipped) or one
// array of five values, integers in range, no minus zero, RFC 8259 grammar throughout.
Result<WindowState> deserialize_window_state(std::string_view text);

// The record stored at `path`, or nothing when the path cannot be examined or read, or the
// reader refuses its text.
std::optional<WindowState> read_window_state(const std::filesystem::path& path);

}  // namespace tarvel::app
