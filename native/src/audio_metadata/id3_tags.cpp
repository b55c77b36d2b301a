// MP3: the old ID3v2 tag's frames are decoded (TagLib decodes each frame's content), the three
// frames are set, and a version 2.4.0 tag laid out here replaces the old tag in the open file.
#include "audio_metadata/id3_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v2header.h>
#include <taglib/popularimeterframe.h>
#include <taglib/relativevolumeframe.h>
#include <taglib/synchronizedlyricsframe.h>
#include <taglib/tableofcontentsframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/uniquefileidentifierframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/file_io.h"
#include "audio_metadata/riff.h"
#include "platform/platform.h"

namespace tarvel::audio_metadata {
namespace id3 {
namespace {

constexpr std::uint32_t kSyncsafeLimit = 1u << 28;

std::uint32_t syncsafe(const char* b) {
  const auto* u = reinterpret_cast<const unsigned char*>(b);
  return ((u[0] & 0x7f) << 21) | ((u[1] & 0x7f) << 14) | ((u[2] & 0x7f) << 7) | (u[3] & 0x7f);
}

void put_syncsafe(std::string& out, std::uint32_t value) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<char>((value >> shift) & 0x7f));
}

// The 10-byte tag header: what both the read and the write accept.
struct TagHeader {
  std::uint8_t major = 0;
  std::uint8_t flags = 0;
  std::uint32_t size = 0;  // of what follows the header, footer not counted
  bool unsynchronised() const { return flags & 0x80; }
  bool extended() const { return major >= 3 && (flags & 0x40); }
  // Header, content and, for version 2.4, the footer.
  std::uint64_t length() const { return 10ull + size + (major == 4 && (flags & 0x10) ? 10 : 0); }
};

// `head` begins with "ID3" and holds the header and, when there, the 4 bytes after it.
Result<TagHeader> decode_header(std::string_view head) {
  if (head.size() < 10) return make_error("ID3v2 header cut short");
  TagHeader h;
  h.major = static_cast<std::uint8_t>(head[3]);
  h.flags = static_cast<std::uint8_t>(head[5]);
  h.size = syncsafe(head.data() + 6);
  if (h.major < 2 || h.major > 4) {
    return make_error("unsupported ID3v2 version 2." + std::to_string(h.major));
  }
  if (h.flags & 0x0f) return make_error("unknown ID3v2 header flags");
  if (h.major == 2 && (h.flags & 0x40)) return make_error("compressed ID3v2.2 tag");
  if (h.extended()) {
    if (head.size() < 14) return make_error("ID3v2 extended header cut short");
    const std::uint32_t ext = h.major == 3 ? get_u32(head.data() + 10, Endian::Big) : syncsafe(head.data() + 10);
    if (ext < 6) return make_error("invalid ID3v2 extended header size");
  }
  return h;
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool is_container(std::string_view head) {
  return head.size() >= 12 &&
         (starts_with(head, "FORM") || (starts_with(head, "RIFF") && head.substr(8, 4) == "WAVE"));
}

bool is_id3_chunk_id(const std::array<char, 4>& id) {
  return (id[0] == 'I' || id[0] == 'i') && (id[1] == 'D' || id[1] == 'd') && id[2] == '3' && id[3] == ' ';
}

struct Container {
  Endian endian = Endian::Little;
  std::vector<ChunkSpan> chunks;
  const ChunkSpan* id3_chunk() const {
    auto it = std::find_if(chunks.begin(), chunks.end(), [](const ChunkSpan& c) { return is_id3_chunk_id(c.id); });
    return it == chunks.end() ? nullptr : &*it;
  }
};

Container read_container(int fd, std::uint64_t length, std::string_view head) {
  Container c;
  c.endian = starts_with(head, "FORM") ? Endian::Big : Endian::Little;
  c.chunks = walk_chunks(length, c.endian, [fd](std::uint64_t offset, char (&header)[8]) {
    auto bytes = read_at(fd, offset, 8);
    if (!bytes || bytes.value().size() != 8) return false;
    std::memcpy(header, bytes.value().data(), 8);
    return true;
  });
  return c;
}

Result<std::uint64_t> file_length(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return make_error(errno_cause());
  return static_cast<std::uint64_t>(st.st_size);
}

// Frames that the 2.4 standard no longer has and that have no counterpart there.
bool dropped_in_v24(std::string_view id) {
  static constexpr std::array<std::string_view, 13> kIds = {
      "EQUA", "RVAD", "TIME", "TRDA", "TSIZ", "TDAT", "CRM", "EQU", "LNK", "RVA", "TIM", "TSI", "TDA"};
  return std::find(kIds.begin(), kIds.end(), id) != kIds.end();
}

std::string utf8(const TagLib::String& s) { return s.to8Bit(true); }
std::string bytes(const TagLib::ByteVector& v) { return std::string(v.data(), v.size()); }

// Keys under which the standard allows only one frame of an ID; frames of other kinds.
std::vector<std::string> other_keys(const std::string& id, const TagLib::ID3v2::Frame& frame,
                                    const std::string& content) {
  using namespace TagLib::ID3v2;
  if (auto* f = dynamic_cast<const UserTextIdentificationFrame*>(&frame)) return {utf8(f->description())};
  if (auto* f = dynamic_cast<const UserUrlLinkFrame*>(&frame)) return {utf8(f->description())};
  if (auto* f = dynamic_cast<const UrlLinkFrame*>(&frame)) {
    return {id == "WCOM" || id == "WOAR" ? utf8(f->url()) : std::string()};
  }
  if (auto* f = dynamic_cast<const UnsynchronizedLyricsFrame*>(&frame)) {
    return {bytes(f->language()) + '\0' + utf8(f->description())};
  }
  if (auto* f = dynamic_cast<const SynchronizedLyricsFrame*>(&frame)) {
    return {bytes(f->language()) + '\0' + utf8(f->description())};
  }
  if (auto* f = dynamic_cast<const AttachedPictureFrame*>(&frame)) {
    std::vector<std::string> keys = {"description " + utf8(f->description())};
    // Only one file icon and one other file icon.
    if (f->type() == AttachedPictureFrame::FileIcon || f->type() == AttachedPictureFrame::OtherFileIcon) {
      keys.push_back("type " + std::to_string(static_cast<int>(f->type())));
    }
    return keys;
  }
  if (auto* f = dynamic_cast<const GeneralEncapsulatedObjectFrame*>(&frame)) return {utf8(f->description())};
  if (auto* f = dynamic_cast<const PopularimeterFrame*>(&frame)) return {utf8(f->email())};
  if (auto* f = dynamic_cast<const UniqueFileIdentifierFrame*>(&frame)) return {utf8(f->owner())};
  if (auto* f = dynamic_cast<const RelativeVolumeFrame*>(&frame)) return {utf8(f->identification())};
  if (auto* f = dynamic_cast<const ChapterFrame*>(&frame)) return {bytes(f->elementID())};
  if (auto* f = dynamic_cast<const TableOfContentsFrame*>(&frame)) return {bytes(f->elementID())};
  // Owner identifier first, up to its terminator.
  if (id == "AENC" || id == "ENCR" || id == "GRID") return {content.substr(0, content.find('\0'))};
  if (id == "USER") return {content.substr(1, 3)};
  if (id == "EQU2") {  // identification after the interpolation method byte
    const auto end = content.find('\0', 1);
    return {content.substr(1, end == std::string::npos ? end : end - 1)};
  }
  static constexpr std::array<std::string_view, 12> kSingle = {
      "PCNT", "RBUF", "POSS", "OWNE", "MCDI", "ETCO", "MLLT", "SYTC", "RVRB", "SEEK", "ASPI", "PCST"};
  if (std::find(kSingle.begin(), kSingle.end(), id) != kSingle.end()) return {std::string()};
  // No rule of the standard (or "only one with the same contents"): only equal frames collide.
  return {content};
}

std::optional<std::uint8_t> leading_encoding(const std::string& id, const std::string& content) {
  static constexpr std::array<std::string_view, 9> kIds = {"TXXX", "WXXX", "USLT", "SYLT", "APIC",
                                                          "GEOB", "COMR", "USER", "OWNE"};
  if (content.empty() || std::find(kIds.begin(), kIds.end(), id) == kIds.end()) return std::nullopt;
  return static_cast<std::uint8_t>(content[0]);
}

bool is_text_id(std::string_view id) { return id.size() == 4 && id[0] == 'T' && id != "TXXX"; }

enum class Decoded { Kept, Skipped, Undecodable };

// The frame in the writer's model. A text or comment frame that TagLib could not decode as one,
// or whose encoding byte is none of the four, is undecodable; a frame of another kind that
// decodes to no content at all is skipped, as a frame must hold at least one byte.
Decoded from_taglib(const TagLib::ID3v2::Frame& frame, Frame& out) {
  using namespace TagLib::ID3v2;
  out.id = bytes(frame.frameID());
  if (out.id == "COMM") {
    auto* c = dynamic_cast<const CommentsFrame*>(&frame);
    if (!c || c->textEncoding() > 3) return Decoded::Undecodable;
    out.kind = Kind::Comment;
    out.encoding = static_cast<std::uint8_t>(c->textEncoding());
    out.language = bytes(c->language());
    out.description = utf8(c->description());
    out.values = {utf8(c->text())};
    out.keys = {out.language + '\0' + out.description};
    return Decoded::Kept;
  }
  if (is_text_id(out.id)) {
    auto* t = dynamic_cast<const TextIdentificationFrame*>(&frame);
    if (!t || t->textEncoding() > 3) return Decoded::Undecodable;
    out.kind = Kind::Text;
    out.encoding = static_cast<std::uint8_t>(t->textEncoding());
    for (const auto& value : t->fieldList()) out.values.push_back(utf8(value));
    out.keys = {std::string()};
    return Decoded::Kept;
  }
  out.content = bytes(frame.render().mid(10));
  if (out.content.empty()) return Decoded::Skipped;
  out.encoding = leading_encoding(out.id, out.content);
  out.keys = other_keys(out.id, frame, out.content);
  return Decoded::Kept;
}

std::string undo_unsynchronisation(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    out.push_back(in[i]);
    if (in[i] == '\xff' && i + 1 < in.size() && in[i + 1] == '\0') ++i;
  }
  return out;
}

bool valid_id(std::string_view id) {
  return std::all_of(id.begin(), id.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

bool collide(const Frame& a, const Frame& b) {
  if (a.id != b.id) return false;
  if (a.encoding && b.encoding && *a.encoding != *b.encoding) return false;
  return std::any_of(a.keys.begin(), a.keys.end(), [&](const std::string& key) {
    return std::find(b.keys.begin(), b.keys.end(), key) != b.keys.end();
  });
}

// Every frame colliding with the new one goes; the new one goes last.
void add_frame(std::vector<Frame>& frames, Frame frame) {
  std::erase_if(frames, [&](const Frame& f) { return collide(f, frame); });
  frames.push_back(std::move(frame));
}

// Splits the tag's frames and has TagLib decode each one; nothing when one cannot be decoded.
std::optional<std::vector<Frame>> decode_frames(std::string_view header_bytes, const TagHeader& header,
                                                std::string body) {
  if (header.major < 4 && header.unsynchronised()) body = undo_unsynchronisation(body);
  std::size_t pos = 0;
  if (header.extended()) {
    if (body.size() < 4) return std::nullopt;
    pos = header.major == 3 ? 4ull + get_u32(body.data(), Endian::Big) : syncsafe(body.data());
    if (pos > body.size()) return std::nullopt;
  }
  const TagLib::ID3v2::Header taglib_header(TagLib::ByteVector(header_bytes.data(), 10));
  const std::size_t frame_header = header.major == 2 ? 6 : 10;
  const std::size_t id_length = header.major == 2 ? 3 : 4;
  std::vector<Frame> frames;
  while (pos + frame_header <= body.size() && body[pos] != '\0') {
    const char* h = body.data() + pos;
    const std::string id(h, id_length);
    if (!valid_id(id)) return std::nullopt;
    std::uint32_t size = 0;
    std::size_t prefix = 0;  // bytes before the content proper (decompressed size, data length)
    if (header.major == 2) {
      size = (static_cast<unsigned char>(h[3]) << 16) | (static_cast<unsigned char>(h[4]) << 8) |
             static_cast<unsigned char>(h[5]);
    } else if (header.major == 3) {
      size = get_u32(h + 4, Endian::Big);
      const auto format = static_cast<unsigned char>(h[9]);
      if (format & 0x60) return std::nullopt;  // encrypted, or with a group identity
      if (format & 0x80) prefix = 4;
    } else {
      if ((h[4] | h[5] | h[6] | h[7]) & 0x80) return std::nullopt;
      size = syncsafe(h + 4);
      const auto format = static_cast<unsigned char>(h[9]);
      if (format & 0x44) return std::nullopt;  // group identity, or encrypted
      if (format & 0x09) prefix = 4;
    }
    if (size <= prefix || size > body.size() - pos - frame_header) return std::nullopt;
    const TagLib::ByteVector data(h, static_cast<unsigned int>(frame_header + size));
    pos += frame_header + size;
    // Frame flags are not carried over; frames that 2.4 has no place for are left out.
    if (dropped_in_v24(id)) continue;
    std::unique_ptr<TagLib::ID3v2::Frame> frame(
        TagLib::ID3v2::FrameFactory::instance()->createFrame(data, &taglib_header));
    if (!frame) return std::nullopt;
    if (frame->frameID().size() != 4) continue;  // a 2.2 frame without a 2.4 counterpart
    Frame decoded;
    switch (from_taglib(*frame, decoded)) {
      case Decoded::Undecodable: return std::nullopt;
      case Decoded::Skipped: continue;
      case Decoded::Kept: add_frame(frames, std::move(decoded));
    }
  }
  return frames;
}

// The encoded text in the frame's encoding.
std::string encode_text(const std::string& text, std::uint8_t encoding) {
  if (encoding == 3) return text;
  const TagLib::String s(text, TagLib::String::UTF8);
  const auto type = encoding == 0 ? TagLib::String::Latin1 : encoding == 1 ? TagLib::String::UTF16 : TagLib::String::UTF16BE;
  return bytes(s.data(type));
}

std::string terminator(std::uint8_t encoding) {
  return encoding == 1 || encoding == 2 ? std::string(2, '\0') : std::string(1, '\0');
}

Result<std::string> encode_content(const Frame& frame) {
  const std::uint8_t encoding = frame.encoding.value_or(3);
  if (frame.id.size() != 4) return make_error("frame ID \"" + frame.id + "\" is not four characters long");
  const bool suits = frame.kind == Kind::Other ||
                     (frame.kind == Kind::Text && is_text_id(frame.id)) ||
                     (frame.kind == Kind::Comment && frame.id == "COMM");
  if (!suits) return make_error("frame ID " + frame.id + " does not suit its content");
  if (frame.kind == Kind::Other) return frame.content;
  if (encoding > 3) return make_error("frame " + frame.id + " has an unknown text encoding");
  std::string content(1, static_cast<char>(encoding));
  if (frame.kind == Kind::Text) {
    for (std::size_t i = 0; i < frame.values.size(); ++i) {
      if (i > 0) content += terminator(encoding);
      content += encode_text(frame.values[i], encoding);
    }
    return content;
  }
  std::string language = frame.language.substr(0, 3);
  language.resize(3, ' ');
  content += language;
  content += encode_text(frame.description, encoding) + terminator(encoding);
  if (!frame.values.empty()) content += encode_text(frame.values.front(), encoding);
  return content;
}

}  // namespace

std::optional<std::vector<Frame>> read_frames(const std::string& path) {
  // Where the tag is looked for: the start of the file, or the content of the "ID3 " chunk.
  struct TagPlace {
    std::uint64_t offset = 0;
    std::uint64_t limit = 0;
  };
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  auto length = file_length(fd.get());
  auto head = read_at(fd.get(), 0, 12);
  if (!length || !head) return std::nullopt;
  TagPlace place{0, length.value()};
  if (is_container(head.value())) {
    const Container container = read_container(fd.get(), length.value(), head.value());
    const ChunkSpan* chunk = container.id3_chunk();
    if (!chunk) return std::nullopt;
    place = {chunk->pos + 8, std::min(chunk->end, length.value())};
  }
  auto header_bytes = read_at(fd.get(), place.offset, static_cast<std::size_t>(std::min<std::uint64_t>(14, place.limit - place.offset)));
  if (!header_bytes || !starts_with(header_bytes.value(), "ID3")) return std::nullopt;
  auto header = decode_header(header_bytes.value());
  if (!header) return std::nullopt;
  const std::uint64_t available = place.limit - place.offset - 10;
  auto body = read_at(fd.get(), place.offset + 10, static_cast<std::size_t>(std::min<std::uint64_t>(header.value().size, available)));
  if (!body) return std::nullopt;
  return decode_frames(header_bytes.value(), header.value(), std::move(body.value()));
}

static Result<std::string> encode_tag(const std::vector<Frame>& frames) {
  std::string body;
  for (const Frame& frame : frames) {
    auto content = encode_content(frame);
    if (!content) return content;
    if (content.value().size() >= kSyncsafeLimit) return make_error("frame " + frame.id + " is too large");
    body += frame.id;
    put_syncsafe(body, static_cast<std::uint32_t>(content.value().size()));
    body.append(2, '\0');
    body += content.value();
  }
  if (body.size() >= kSyncsafeLimit) return make_error("tag is too large");
  std::string tag("ID3\x04\x00\x00", 6);
  put_syncsafe(tag, static_cast<std::uint32_t>(body.size()));
  return tag + body;
}

namespace {

// The bytes to replace at the start of a plain file: the old tag and the zero bytes after it.
Result<std::uint64_t> region_end(int fd, std::uint64_t length, std::string_view head) {
  if (head.size() < 12 || !starts_with(head, "ID3")) return std::uint64_t{0};
  auto header = decode_header(head);
  if (!header) return make_error(header.error());
  std::uint64_t end = header.value().length();
  if (end >= length) return length;
  while (end < length) {
    auto block = read_at(fd, end, kMoveBlock);
    if (!block) return make_error(block.error());
    if (block.value().empty()) break;
    const auto nonzero = block.value().find_first_not_of('\0');
    if (nonzero != std::string::npos) return end + nonzero;
    end += block.value().size();
  }
  return end;
}

// Puts `tag` in place of the file's first `region` bytes. A tag of the region's size is written
// over the old one, as nothing else changes; any other goes into a new file with the audio copied
// after it, so that a kill while the audio moves leaves the old file or the new.
Status place_tag(int fd, const std::string& path, std::uint64_t length, std::uint64_t region,
                 const std::string& tag) {
  if (tag.size() == region) return write_at(fd, 0, tag);
  auto file = ReplacementFile::create(path);
  if (!file) return make_error(file.error());
  ReplacementFile& out = file.value();
  if (Status s = out.append(tag); !s) return s;
  if (Status s = out.append_from(fd, region, length - region); !s) return s;
  return out.commit();
}

// A RIFF/WAVE or FORM file carries the tag in its "ID3 " chunk; the container is rewritten whole.
Status place_in_container(int fd, const std::string& path, std::uint64_t length, std::string_view head,
                          const std::string& tag) {
  const Container container = read_container(fd, length, head);
  std::string chunk = "ID3 ";
  std::uint64_t cut_from = container.chunks.empty() ? 12 : container.chunks.back().next;
  std::uint64_t cut_to = cut_from;
  std::string pad;
  if (const ChunkSpan* old = container.id3_chunk()) {
    chunk.assign(old->id.data(), 4);
    cut_from = old->pos;
    cut_to = old->next;
  } else if (!container.chunks.empty() && container.chunks.back().end > length) {
    // A chunk appended after one that claims more bytes than the file holds would be read as
    // part of that chunk: no reader would find the tag.
    return make_error("the last chunk runs past the end of the file");
  } else if (!container.chunks.empty() && container.chunks.back().odd() && container.chunks.back().end == length) {
    pad.assign(1, '\0');  // the last chunk's missing pad byte
  }
  put_u32(chunk, static_cast<std::uint32_t>(tag.size()), container.endian);
  chunk += tag;
  if (tag.size() % 2 != 0) chunk.push_back('\0');
  const auto size = container_size(length - (cut_to - cut_from) + pad.size() + chunk.size());
  if (!size) return make_error("root chunk max size reached");

  auto file = ReplacementFile::create(path);
  if (!file) return make_error(file.error());
  ReplacementFile& out = file.value();
  std::string header(head.substr(0, 4));
  put_u32(header, *size, container.endian);
  if (Status s = out.append(header); !s) return s;
  if (Status s = out.append_from(fd, 8, cut_from - 8); !s) return s;
  if (Status s = out.append(pad + chunk); !s) return s;
  if (Status s = out.append_from(fd, cut_to, length - cut_to); !s) return s;
  return out.commit();
}

}  // namespace
}  // namespace id3

Status write_id3_tags(const std::string& path, const std::string& title, const std::string& artist,
                      const std::string& comment) {
  using id3::Frame;
  using id3::Kind;
  auto fail = [](const std::string& cause) { return make_error("id3 write failed: " + cause); };
  // The file must be one that may be written before its tag is read: a read-only file stays as it
  // is, and a pipe under the name answers at once instead of waiting for a writer.
  int write_error = 0;
  FileDescriptor fd = open_to_tag(path, write_error);
  if (fd.get() < 0) return fail(errno_cause());
  if (write_error != 0) return fail(platform::os_error_cause(write_error));
  std::vector<Frame> frames = id3::read_frames(path).value_or(std::vector<Frame>{});
  id3::add_frame(frames, Frame{"TIT2", Kind::Text, std::nullopt, {title}, {}, {}, {}, {std::string()}});
  id3::add_frame(frames, Frame{"TPE1", Kind::Text, std::nullopt, {artist}, {}, {}, {}, {std::string()}});
  id3::add_frame(frames, Frame{"COMM", Kind::Comment, std::nullopt, {comment}, "eng", "", {}, {std::string("eng\0", 4)}});

  auto length = id3::file_length(fd.get());
  if (!length) return fail(length.error());
  auto head = read_at(fd.get(), 0, 14);
  if (!head) return fail(head.error());
  const bool container = id3::is_container(head.value());
  auto region = container ? Result<std::uint64_t>(std::uint64_t{0}) : id3::region_end(fd.get(), length.value(), head.value());
  if (!region) return fail(region.error());
  auto tag = id3::encode_tag(frames);
  if (!tag) return fail(tag.error());
  Status placed = container ? id3::place_in_container(fd.get(), path, length.value(), head.value(), tag.value())
                            : id3::place_tag(fd.get(), path, length.value(), region.value(), tag.value());
  if (!placed) return fail(placed.error());
  return {};
}

}  // namespace tarvel::audio_metadata
