/*
 * Steps through the chunks of a RIFF or FORM container and builds the small pieces written back
 * into one. Both walk_chunks overloads run on for_each_chunk, which gets headers through a
 * callback, so files and memory share one stepping rule. The caller picks the byte order, except
 * in push_info_subchunk, which is little-endian. No state is kept between calls.
 */
#include "audio_metadata/riff.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace tarvel::audio_metadata {

std::uint32_t get_u32(const char* bytes, Endian endian) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes);
  if (endian == Endian::Little) {
    // The top byte is widened first: as a promoted int, 0x80 or more shifted by 24 would reach the
    // sign bit.
    return b[0] | (b[1] << 8) | (b[2] << 16) | (std::uint32_t{b[3]} << 24);
  }
  return (std::uint32_t{b[0]} << 24) | (b[1] << 16) | (b[2] << 8) | b[3];
}

void put_u32(std::string& out, std::uint32_t value, Endian endian) {
  char b[4];
  for (int i = 0; i < 4; ++i) {
    const int shift = endian == Endian::Little ? 8 * i : 8 * (3 - i);
    b[i] = static_cast<char>((value >> shift) & 0xff);
  }
  out.append(b, 4);
}

void for_each_chunk(std::uint64_t length, Endian endian, const ReadChunkHeader& read,
                    const std::function<bool(ChunkSpan&)>& visit) {
  std::uint64_t pos = 12;
  while (pos + 8 <= length) {
    char header[8];
    if (!read(pos, header)) break;
    ChunkSpan chunk;
    chunk.pos = pos;
    std::memcpy(chunk.id.data(), header, 4);
    chunk.size = get_u32(header + 4, endian);
    chunk.end = pos + 8 + chunk.size;
    // Size 5 at pos 12 gives end 25 and next 26, or 25 if the file stops there without the pad.
    chunk.next = std::min(chunk.end + (chunk.odd() ? 1 : 0), length);
    if (!visit(chunk)) break;
    pos = chunk.next;
  }
}

std::vector<ChunkSpan> walk_chunks(std::uint64_t length, Endian endian, const ReadChunkHeader& read) {
  std::vector<ChunkSpan> chunks;
  for_each_chunk(length, endian, read, [&](const ChunkSpan& chunk) {
    chunks.push_back(chunk);
    return true;
  });
  return chunks;
}

std::vector<ChunkSpan> walk_chunks(std::string_view bytes, Endian endian) {
  return walk_chunks(bytes.size(), endian, [bytes](std::uint64_t offset, char (&header)[8]) {
    // Needs no bounds check, since for_each_chunk asks only for offsets with 8 bytes left.
    std::memcpy(header, bytes.data() + offset, 8);
    return true;
  });
}

std::optional<std::uint32_t> container_size(std::uint64_t file_length) {
  // The test for less than 8 comes first because the unsigned subtraction would wrap.
  if (file_length < 8 || file_length - 8 > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(file_length - 8);
}

void push_info_subchunk(std::string& buffer, std::string_view id, std::string_view text) {
  // "ab" gives size 3 plus a pad byte, "abc" size 4 and none.
  const std::uint32_t size = static_cast<std::uint32_t>(text.size() + 1);
  buffer.append(id);
  put_u32(buffer, size, Endian::Little);
  buffer.append(text);
  buffer.push_back('\0');
  if (size % 2 != 0) buffer.push_back('\0');
}

}  // namespace tarvel::audio_metadata
