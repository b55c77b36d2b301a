// The chunk structure of RIFF and FORM (IFF) containers, shared by the WAV writer and the ID3
// writer's container road: 12-byte header, then chunks of id, 32-bit size, data and a pad byte
// after odd-sized data.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvel::audio_metadata {

enum class Endian { Little, Big };

struct ChunkSpan {
  std::uint64_t pos = 0;   // offset of the chunk's id
  std::array<char, 4> id{};
  std::uint32_t size = 0;  // as declared, pad byte not counted
  std::uint64_t end = 0;   // pos + 8 + size; may lie beyond the end of the file
  std::uint64_t next = 0;  // where the following chunk starts, never beyond the file's end
  bool odd() const { return size % 2 != 0; }
};

// "ID3 " in any letter case: the chunk that carries an ID3v2 tag in RIFF and FORM containers.
inline bool is_id3_chunk_id(const std::array<char, 4>& id) {
  return (id[0] == 'I' || id[0] == 'i') && (id[1] == 'D' || id[1] == 'd') && id[2] == '3' && id[3] == ' ';
}

// Reads the 8 header bytes at an offset; false when they are not all there.
using ReadChunkHeader = std::function<bool(std::uint64_t offset, char (&header)[8])>;

// Visits the chunks from offset 12 of a container `length` bytes long in order, bounded by that
// length alone; stops when fewer than 8 bytes remain, a header cannot be read, or `visit`
// answers false. The walk goes on at the visited chunk's `next`, which `visit` may move (to the
// end of the file, for a chunk whose size is a placeholder). Holds no more than one chunk at a time.
void for_each_chunk(std::uint64_t length, Endian endian, const ReadChunkHeader& read,
                    const std::function<bool(ChunkSpan&)>& visit);

// The chunks for_each_chunk visits, as a list.
std::vector<ChunkSpan> walk_chunks(std::uint64_t length, Endian endian, const ReadChunkHeader& read);

// walk_chunks over bytes held in memory.
std::vector<ChunkSpan> walk_chunks(std::string_view bytes, Endian endian);

// The container's size field for a file of `file_length` bytes (the length minus 8), or nothing
// when it does not fit 32 bits.
std::optional<std::uint32_t> container_size(std::uint64_t file_length);

void put_u32(std::string& out, std::uint32_t value, Endian endian);
std::uint32_t get_u32(const char* bytes, Endian endian);

// Appends one INFO sub-chunk: the id, the size (text + terminator), the text's bytes unchanged,
// a zero byte, and a zero pad byte when the size is odd.
void push_info_subchunk(std::string& buffer, std::string_view id, std::string_view text);

}  // namespace tarvel::audio_metadata
