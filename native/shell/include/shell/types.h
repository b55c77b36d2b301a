// Plain values the shell's interfaces pass around.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

using Json = nlohmann::json;

// A window's outer position: the top-left corner of its frame, in physical screen pixels.
struct PhysicalPosition {
  int32_t x = 0;
  int32_t y = 0;
};

// A window's outer size: its frame included, in physical pixels.
struct PhysicalSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// An image as 8-bit RGBA pixels, row by row; the bytes are constant data of the program.
struct Icon {
  std::span<const uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
};

// A rectangle on the screen in physical pixels.
struct PhysicalRect {
  PhysicalPosition position;
  PhysicalSize size;
};

}  // namespace shell
