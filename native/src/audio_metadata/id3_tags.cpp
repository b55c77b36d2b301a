// MP3: the old ID3v2 tag's frames are decoded (TagLib decodes each frame's content), the three
// frames are set, and a version 2.4.0 tag laid out here replaces the old tag in the open file. An
// ID3v1 tag at the end gets the three too, and lends its other fields to a new ID3v2 tag.
#include "audio_metadata/id3_tags.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <memory>
#include <string_view>

#include <taglib/attachedpictureframe.h>
#include <taglib/chapterframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v1genres.h>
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
  bool no_extended_header = false;  // flagged, but the frames begin right after the header
  bool unsynchronised() const { return flags & 0x80; }
  bool extended() const { return major >= 3 && (flags & 0x40) && !no_extended_header; }
  // Header, content and, for version 2.4, the footer.
  std::uint64_t length() const { return 10ull + size + (major == 4 && (flags & 0x10) ? 10 : 0); }
};

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

// A four-character frame ID of version 2.3 or 2.4: a capital letter, then capitals or digits.
bool frame_id_at(std::string_view bytes) {
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  return bytes.size() >= 4 && capital(bytes[0]) &&
         std::all_of(bytes.begin() + 1, bytes.begin() + 4, [&](char c) { return capital(c) || (c >= '0' && c <= '9'); });
}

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
  // Some taggers set the flag without writing an extended header: its size field would start
  // with a zero byte, never with a frame ID.
  h.no_extended_header = h.extended() && frame_id_at(head.substr(10));
  if (h.extended()) {
    if (head.size() < 14) return make_error("ID3v2 extended header cut short");
    const std::uint32_t ext = h.major == 3 ? get_u32(head.data() + 10, Endian::Big) : syncsafe(head.data() + 10);
    if (ext < 6) return make_error("invalid ID3v2 extended header size");
  }
  return h;
}

bool is_container(std::string_view head) {
  return head.size() >= 12 &&
         (starts_with(head, "FORM") || (starts_with(head, "RIFF") && head.substr(8, 4) == "WAVE"));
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

std::uint32_t frame_size(const char* h, std::uint8_t major, bool plain) {
  if (major == 2) {
    return (static_cast<unsigned char>(h[3]) << 16) | (static_cast<unsigned char>(h[4]) << 8) |
           static_cast<unsigned char>(h[5]);
  }
  return major == 3 || plain ? get_u32(h + 4, Endian::Big) : syncsafe(h + 4);
}

// How a walk over a 2.4 tag's frame headers went with the sizes read one way: the frames it met,
// and whether every step landed on a frame and the walk ended where only zero bytes (padding)
// or nothing follow.
struct SizeWalk {
  int frames = 0;
  bool clean = false;
};

SizeWalk walk_sizes(std::string_view body, std::size_t pos, bool plain) {
  SizeWalk walk;
  while (pos + 10 <= body.size() && body[pos] != '\0') {
    const char* h = body.data() + pos;
    if (!frame_id_at(body.substr(pos)) || (!plain && ((h[4] | h[5] | h[6] | h[7]) & 0x80))) return walk;
    ++walk.frames;
    pos += 10ull + frame_size(h, 4, plain);
  }
  walk.clean = pos >= body.size() ? pos == body.size() : body.find_first_not_of('\0', pos) == std::string_view::npos;
  return walk;
}

// Some writers put plain 32-bit numbers into the frame sizes of a 2.4 tag. Read as synchsafe,
// such sizes lead the walk off the frames: the reading that walks the frames cleanly to their end,
// or else meets more of them, is taken, as other readers do.
bool plain_frame_sizes(std::string_view body, std::size_t pos) {
  const SizeWalk synchsafe = walk_sizes(body, pos, false);
  const SizeWalk plain = walk_sizes(body, pos, true);
  if (synchsafe.clean != plain.clean) return plain.clean;
  return plain.frames > synchsafe.frames;
}

// The text of a small text frame's content (encoding byte, text), up to its first terminator.
std::string frame_text(std::string_view content) {
  if (content.empty()) return {};
  const TagLib::ByteVector text(content.data() + 1, static_cast<unsigned int>(content.size() - 1));
  const char encoding = content[0];
  const auto type = encoding == 1   ? TagLib::String::UTF16
                    : encoding == 2 ? TagLib::String::UTF16BE
                    : encoding == 3 ? TagLib::String::UTF8
                                    : TagLib::String::Latin1;
  const std::string decoded = utf8(TagLib::String(text, type));
  return decoded.substr(0, decoded.find('\0'));
}

bool digits(std::string_view text, std::size_t count) {
  return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Version 2.4 has one recording time, TDRC, where older versions had the year (which TagLib turns
// into TDRC), the day and month (TDAT, "DDMM") and the time (TIME, "HHMM") apart.
void merge_date_into_recording_time(std::vector<Frame>& frames, const std::string& date, const std::string& time) {
  if (!digits(date, 4)) return;
  for (Frame& frame : frames) {
    if (frame.id != "TDRC" || frame.values.empty() || !digits(frame.values.front(), 4)) continue;
    std::string& when = frame.values.front();
    when += "-" + date.substr(2, 2) + "-" + date.substr(0, 2);
    if (digits(time, 4)) when += "T" + time.substr(0, 2) + ":" + time.substr(2, 2);
    return;
  }
}

void put_frame_size(std::string& data, std::uint8_t major, std::uint32_t size) {
  std::string field;
  if (major == 4) {
    put_syncsafe(field, size);
  } else {
    put_u32(field, size, Endian::Big);
  }
  data.replace(4, 4, field);
}

// Splits the tag's frames and has TagLib decode each one. A frame that cannot be decoded
// (encrypted, empty, in an unknown encoding, or with flags that announce more than it holds) is
// left out alone; where the frames end in bytes that are no frame, the frames before them stand.
std::vector<Frame> decode_frames(std::string_view header_bytes, const TagHeader& header, std::string body) {
  if (header.major < 4 && header.unsynchronised()) body = undo_unsynchronisation(body);
  std::vector<Frame> frames;
  std::size_t pos = 0;
  if (header.extended()) {
    if (body.size() < 4) return frames;
    pos = header.major == 3 ? 4ull + get_u32(body.data(), Endian::Big) : syncsafe(body.data());
    if (pos > body.size()) return frames;
  }
  const TagLib::ID3v2::Header taglib_header(TagLib::ByteVector(header_bytes.data(), 10));
  const std::size_t frame_header = header.major == 2 ? 6 : 10;
  const std::size_t id_length = header.major == 2 ? 3 : 4;
  const bool plain = header.major == 4 && plain_frame_sizes(body, pos);
  std::string date_text, time_text;
  while (pos + frame_header <= body.size() && body[pos] != '\0') {
    const char* h = body.data() + pos;
    const std::string id(h, id_length);
    if (!valid_id(id)) break;
    std::uint32_t size = frame_size(h, header.major, plain);
    if (size > body.size() - pos - frame_header) break;
    std::string data(h, frame_header + size);
    pos += frame_header + size;
    std::size_t prefix = 0;  // bytes before the content proper (decompressed size, data length)
    if (header.major >= 3) {
      const auto format = static_cast<unsigned char>(data[9]);
      const bool v3 = header.major == 3;
      if (format & (v3 ? 0x40 : 0x04)) continue;  // encrypted
      // A group identity byte is taken out: the frame is kept without its flags.
      if (format & (v3 ? 0x20 : 0x40)) {
        const std::size_t at = frame_header + (v3 && (format & 0x80) ? 4 : 0);
        if (size <= at - frame_header) continue;
        data.erase(at, 1);
        data[9] = static_cast<char>(format & ~(v3 ? 0x20 : 0x40));
        --size;
      }
      if (header.major == 4) put_frame_size(data, 4, size);
      prefix = (format & (v3 ? 0x80 : 0x09)) ? 4 : 0;
    }
    if (size <= prefix) continue;
    const bool flagged = header.major >= 3 && data[9] != '\0';
    if ((id == "TDAT" || id == "TDA") && !flagged) date_text = frame_text(std::string_view(data).substr(frame_header));
    if ((id == "TIME" || id == "TIM") && !flagged) time_text = frame_text(std::string_view(data).substr(frame_header));
    // Frame flags are not carried over; frames that 2.4 has no place for are left out.
    if (dropped_in_v24(id)) continue;
    std::unique_ptr<TagLib::ID3v2::Frame> frame(TagLib::ID3v2::FrameFactory::instance()->createFrame(
        TagLib::ByteVector(data.data(), static_cast<unsigned int>(data.size())), &taglib_header));
    if (!frame) continue;
    if (frame->frameID().size() != 4) continue;  // a 2.2 frame without a 2.4 counterpart
    Frame decoded;
    if (from_taglib(*frame, decoded) == Decoded::Kept) add_frame(frames, std::move(decoded));
  }
  merge_date_into_recording_time(frames, date_text, time_text);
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

std::optional<std::vector<Frame>> decode_tag(std::string_view tag) {
  if (!starts_with(tag, "ID3")) return std::nullopt;
  auto header = decode_header(tag.substr(0, 14));
  if (!header) return std::nullopt;
  return decode_frames(tag.substr(0, 10), header.value(),
                       std::string(tag.substr(10, std::min<std::uint64_t>(header.value().size, tag.size() - 10))));
}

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
  const std::uint64_t available = place.limit - place.offset;
  auto tag = read_at(fd.get(), place.offset, static_cast<std::size_t>(std::min<std::uint64_t>(header.value().size + 10ull, available)));
  if (!tag) return std::nullopt;
  return decode_tag(tag.value());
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

// The old frames with the three set, encoded as version 2.4.
Result<std::string> tag_with(std::vector<Frame> frames, const std::string& title, const std::string& artist,
                             const std::string& comment) {
  add_frame(frames, Frame{"TIT2", Kind::Text, std::nullopt, {title}, {}, {}, {}, {std::string()}});
  add_frame(frames, Frame{"TPE1", Kind::Text, std::nullopt, {artist}, {}, {}, {}, {std::string()}});
  add_frame(frames, Frame{"COMM", Kind::Comment, std::nullopt, {comment}, "eng", "", {}, {std::string("eng\0", 4)}});
  return encode_tag(frames);
}

// The offset of the first non-zero byte from `at` on, or the file's length.
Result<std::uint64_t> skip_zero_bytes(int fd, std::uint64_t at, std::uint64_t length) {
  while (at < length) {
    auto block = read_at(fd, at, kMoveBlock);
    if (!block) return make_error(block.error());
    if (block.value().empty()) break;
    const auto nonzero = block.value().find_first_not_of('\0');
    if (nonzero != std::string::npos) return at + nonzero;
    at += block.value().size();
  }
  return at;
}

// The bytes to replace at the start of a plain file: the old tag and the zero bytes after it. Zero
// bytes that lead a file without a tag go too, as they would be taken for the new tag's padding
// at the next tagging: a second tagging gives the bytes of the first.
Result<std::uint64_t> region_end(int fd, std::uint64_t length, std::string_view head) {
  if (!starts_with(head, "ID3")) return head.empty() || head[0] != '\0' ? std::uint64_t{0} : skip_zero_bytes(fd, 0, length);
  if (head.size() < 12) return std::uint64_t{0};
  auto header = decode_header(head);
  if (!header) return make_error(header.error());
  const std::uint64_t end = header.value().length();
  if (end >= length) return length;
  return skip_zero_bytes(fd, end, length);
}

// The first bytes of other formats that turn up under the name .mp3, and where they stand.
struct Signature {
  std::size_t offset;
  std::string_view bytes;
  const char* format;
};
constexpr Signature kOtherFormats[] = {
    {4, "ftyp", "MP4"},  {4, "moov", "MP4"},     {4, "mdat", "MP4"},    {4, "free", "MP4"},
    {4, "wide", "MP4"},  {0, "DSD ", "DSF"},     {0, "FRM8", "DSDIFF"}, {0, "fLaC", "FLAC"},
    {0, "OggS", "Ogg"},  {0, "RIFF", "RIFF"},    {0, "wvpk", "WavPack"}, {0, "caff", "CAF"},
    {0, {"\x30\x26\xb2\x75", 4}, "ASF"}, {0, {"\x1a\x45\xdf\xa3", 4}, "Matroska"},
};

// Why bytes that begin with another format's signature are no MP3 audio; nothing for others.
std::optional<std::string> other_format(std::string_view head) {
  for (const Signature& s : kOtherFormats) {
    if (head.size() >= s.offset + s.bytes.size() && head.compare(s.offset, s.bytes.size(), s.bytes) == 0) {
      return std::string("the file holds ") + s.format + " data, not MP3 audio";
    }
  }
  return std::nullopt;
}

// An MPEG audio frame header (layer I, II or III): sync bits, and no reserved version, layer,
// bitrate or sample rate.
bool mpeg_audio_frame(std::string_view b) {
  if (b.size() < 4) return false;
  const auto u = [&](std::size_t i) { return static_cast<unsigned char>(b[i]); };
  return u(0) == 0xff && (u(1) & 0xe0) == 0xe0 && ((u(1) >> 3) & 3) != 1 && ((u(1) >> 1) & 3) != 0 &&
         (u(2) >> 4) != 15 && ((u(2) >> 2) & 3) != 3;
}

// The length in bytes of the MPEG audio frame whose header is `b`, or 0 when the header does not
// tell it (free format).
std::size_t mpeg_frame_length(std::string_view b) {
  static constexpr int kKbps[5][15] = {
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, layers II and III
  };
  static constexpr int kRates[3] = {44100, 48000, 32000};
  const auto u = [&](std::size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(b[i])); };
  const unsigned version = (u(1) >> 3) & 3;  // 3: MPEG 1, 2: MPEG 2, 0: MPEG 2.5
  const unsigned layer = 4 - ((u(1) >> 1) & 3);
  const int table = version == 3 ? static_cast<int>(layer) - 1 : (layer == 1 ? 3 : 4);
  const long kbps = kKbps[table][u(2) >> 4];
  const long rate = kRates[(u(2) >> 2) & 3] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
  const long padding = (u(2) >> 1) & 1;
  if (kbps == 0) return 0;
  if (layer == 1) return static_cast<std::size_t>((12 * kbps * 1000 / rate + padding) * 4);
  const long factor = layer == 3 && version != 3 ? 72 : 144;
  return static_cast<std::size_t>(factor * kbps * 1000 / rate + padding);
}

// How far past unknown bytes MPEG audio is looked for, as decoders skip a little junk before it.
constexpr std::size_t kJunkScan = 65536;

// Whether MPEG audio starts within the first kJunkScan bytes at `at`: a frame header followed,
// one frame later, by another header of the same version, layer and sample rate, so that a stray
// sync pattern in other data does not count.
Result<bool> mpeg_audio_after_junk(int fd, std::uint64_t at) {
  auto block = read_at(fd, at, kJunkScan + 4096);
  if (!block) return make_error(block.error());
  const std::string_view b = block.value();
  for (std::size_t i = 0; i < kJunkScan && i + 4 <= b.size(); ++i) {
    if (!mpeg_audio_frame(b.substr(i))) continue;
    const std::size_t next = i + mpeg_frame_length(b.substr(i));
    if (next == i || next + 4 > b.size() || !mpeg_audio_frame(b.substr(next))) continue;
    if ((b[i + 1] & 0xfe) == (b[next + 1] & 0xfe) && (b[i + 2] & 0x0c) == (b[next + 2] & 0x0c)) return true;
  }
  return false;
}

// Why a tag must not go in front of what the file holds after its old tag at `at`: an ID3v2
// tag there would break any format but MPEG audio (an MP4 or DSF file named .mp3, say). Nothing
// when MPEG audio (after any further ID3v2 tags, or a little junk) or nothing at all follows.
Result<std::optional<std::string>> refusal(int fd, std::uint64_t at, std::uint64_t length) {
  for (int tags = 0; at < length; ++tags) {
    auto head = read_at(fd, at, 14);
    if (!head) return make_error(head.error());
    if (mpeg_audio_frame(head.value())) return std::optional<std::string>();
    auto header = decode_header(head.value());
    if (tags >= 8 || !starts_with(head.value(), "ID3") || !header) {
      if (auto other = other_format(head.value())) return other;
      auto audio = mpeg_audio_after_junk(fd, at);
      if (!audio) return make_error(audio.error());
      if (audio.value()) return std::optional<std::string>();
      return std::optional<std::string>("the file holds no MP3 audio");
    }
    auto next = skip_zero_bytes(fd, at + header.value().length(), length);
    if (!next) return make_error(next.error());
    at = next.value();
  }
  return std::optional<std::string>();
}

constexpr std::uint64_t kV1Length = 128;

// An ID3v1 text field: Latin-1 up to its first zero byte, without the blanks that fill it.
std::string v1_text(std::string_view field) {
  field = field.substr(0, field.find('\0'));
  while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
  return utf8(TagLib::String(std::string(field), TagLib::String::Latin1));
}

// `text` as an ID3v1 field of `width` bytes: Latin-1, with "?" for a character it cannot hold,
// cut at the width and filled with zero bytes.
std::string v1_field(const std::string& text, std::size_t width) {
  std::string field;
  for (const wchar_t c : TagLib::String(text, TagLib::String::UTF8)) {
    if (field.size() == width) break;
    field.push_back(c < 256 ? static_cast<char>(c) : '?');
  }
  field.resize(width, '\0');
  return field;
}

// An ID3v1.1 tag ends its comment with a zero byte and a track number.
bool v1_has_track(std::string_view v1) { return v1[125] == '\0' && v1[126] != '\0'; }

// The ID3v1 tag with the three set: players that prefer it would show the old ones.
std::string v1_retagged(std::string v1, const std::string& title, const std::string& artist, const std::string& comment) {
  const std::size_t comment_width = v1_has_track(v1) ? 28 : 30;
  v1.replace(3, 30, v1_field(title, 30));
  v1.replace(33, 30, v1_field(artist, 30));
  v1.replace(97, comment_width, v1_field(comment, comment_width));
  return v1;
}

// What an ID3v1 tag holds beside the three, as frames: the new ID3v2 tag of a file that had no
// other carries them, as readers that show the ID3v2 tag then no longer look at the old one.
std::vector<Frame> v1_frames(std::string_view v1) {
  std::vector<Frame> frames;
  const auto add = [&](const char* id, const std::string& text) {
    if (!text.empty()) add_frame(frames, Frame{id, Kind::Text, std::nullopt, {text}, {}, {}, {}, {std::string()}});
  };
  add("TALB", v1_text(v1.substr(63, 30)));
  add("TDRC", v1_text(v1.substr(93, 4)));
  if (v1_has_track(v1)) add("TRCK", std::to_string(static_cast<unsigned char>(v1[126])));
  add("TCON", utf8(TagLib::ID3v1::genre(static_cast<unsigned char>(v1[127]))));
  return frames;
}

// Puts `tag` in place of the file's first `region` bytes, and `v1` (when there is one) over the
// ID3v1 tag at its end. A tag of the region's size is written over the old one, as nothing else
// changes; any other goes into a new file with the audio copied after it, so that a kill while the
// audio moves leaves the old file or the new. Where the folder takes no new file (read-only), a
// shorter tag is written over the old one in place, padded to its size.
Status place_tag(int fd, const std::string& path, std::uint64_t length, std::uint64_t region,
                 const std::string& tag, const std::optional<std::string>& v1) {
  const std::uint64_t audio_end = v1 ? length - kV1Length : length;
  const auto write_in_place = [&](const std::string& bytes) {
    if (v1) {
      if (Status s = write_at(fd, audio_end, *v1); !s) return s;
    }
    return write_at(fd, 0, bytes);
  };
  if (tag.size() == region) return write_in_place(tag);
  auto file = ReplacementFile::create(path);
  if (!file) {
    const std::string fitted = padded(tag, region);
    return fitted.size() == region ? write_in_place(fitted) : make_error(file.error());
  }
  ReplacementFile& out = file.value();
  if (Status s = out.append(tag); !s) return s;
  if (Status s = out.append_from(fd, region, audio_end - region); !s) return s;
  if (v1) {
    if (Status s = out.append(*v1); !s) return s;
  }
  return out.commit();
}

}  // namespace

Result<std::string> retagged(std::string_view old_tag, const std::string& title, const std::string& artist,
                             const std::string& comment) {
  return tag_with(decode_tag(old_tag).value_or(std::vector<Frame>{}), title, artist, comment);
}

std::string padded(std::string tag, std::size_t length) {
  if (tag.size() >= length || length - 10 >= kSyncsafeLimit) return tag;
  tag.resize(length, '\0');
  std::string size;
  put_syncsafe(size, static_cast<std::uint32_t>(length - 10));
  return tag.replace(6, 4, size);
}

std::vector<CarriedField> carried_fields(const std::vector<Frame>& frames) {
  // The names that taggers and ffmpeg-based readers give the fields; a frame not listed keeps its
  // ID in both, as such readers show it by its ID. INFO has no id that readers show as the listed
  // ones without one.
  struct Name {
    std::string_view id, vorbis, info;
  };
  static constexpr Name kNames[] = {
      {"TALB", "ALBUM", "IPRD"},       {"TCON", "GENRE", "IGNR"},         {"TDRC", "DATE", "ICRD"},
      {"TRCK", "TRACKNUMBER", "ITRK"}, {"TCOP", "COPYRIGHT", "ICOP"},     {"TSSE", "ENCODER", "ISFT"},
      {"TENC", "ENCODED_BY", "ITCH"},  {"TLAN", "LANGUAGE", "ILNG"},      {"TBPM", "BPM", "TBPM"},
      {"TPE2", "ALBUMARTIST", ""},     {"TCOM", "COMPOSER", ""},          {"TPOS", "DISCNUMBER", ""},
      {"TPUB", "PUBLISHER", ""},       {"TPE3", "PERFORMER", ""},         {"TIT1", "GROUPING", ""},
      {"TCMP", "COMPILATION", ""},     {"TSOA", "ALBUMSORT", ""},         {"TSOP", "ARTISTSORT", ""},
      {"TSOT", "TITLESORT", ""},
  };
  std::vector<CarriedField> fields;
  for (const Frame& frame : frames) {
    if (frame.kind != Kind::Text || frame.id == "TIT2" || frame.id == "TPE1") continue;
    std::vector<std::string> values;
    std::copy_if(frame.values.begin(), frame.values.end(), std::back_inserter(values),
                 [](const std::string& v) { return !v.empty(); });
    if (values.empty()) continue;
    const auto name = std::find_if(std::begin(kNames), std::end(kNames), [&](const Name& n) { return n.id == frame.id; });
    if (name == std::end(kNames)) {
      fields.push_back({frame.id, frame.id, std::move(values)});
    } else {
      fields.push_back({std::string(name->vorbis), std::string(name->info), std::move(values)});
    }
  }
  return fields;
}

namespace {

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
  auto fail = [](const std::string& cause) { return make_error("id3 write failed: " + cause); };
  // The file must be one that may be written before its tag is read: a read-only file stays as it
  // is, and a pipe under the name answers at once instead of waiting for a writer.
  int write_error = 0;
  FileDescriptor fd = open_to_tag(path, write_error);
  if (fd.get() < 0) return fail(errno_cause());
  if (write_error != 0) return fail(platform::os_error_cause(write_error));
  std::vector<id3::Frame> frames = id3::read_frames(path).value_or(std::vector<id3::Frame>{});

  auto length = id3::file_length(fd.get());
  if (!length) return fail(length.error());
  auto head = read_at(fd.get(), 0, 14);
  if (!head) return fail(head.error());
  const bool container = id3::is_container(head.value());
  auto region = container ? Result<std::uint64_t>(std::uint64_t{0}) : id3::region_end(fd.get(), length.value(), head.value());
  if (!region) return fail(region.error());
  if (!container) {
    // Other formats begin with zero bytes too: their signature counts from the start.
    if (auto other = id3::other_format(head.value())) return fail(*other);
    auto refused = id3::refusal(fd.get(), region.value(), length.value());
    if (!refused) return fail(refused.error());
    if (refused.value()) return fail(*refused.value());
  }
  std::optional<std::string> v1;
  if (!container && length.value() >= region.value() + id3::kV1Length) {
    auto end = read_at(fd.get(), length.value() - id3::kV1Length, id3::kV1Length);
    if (!end) return fail(end.error());
    if (end.value().size() == id3::kV1Length && end.value().starts_with("TAG")) {
      if (frames.empty()) frames = id3::v1_frames(end.value());
      v1 = id3::v1_retagged(std::move(end.value()), title, artist, comment);
    }
  }
  auto tag = id3::tag_with(std::move(frames), title, artist, comment);
  if (!tag) return fail(tag.error());
  Status placed = container ? id3::place_in_container(fd.get(), path, length.value(), head.value(), tag.value())
                            : id3::place_tag(fd.get(), path, length.value(), region.value(), tag.value(), v1);
  if (!placed) return fail(placed.error());
  return {};
}

}  // namespace tarvel::audio_metadata
