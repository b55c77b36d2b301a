// FLAC: libFLAC++'s metadata chain reads the blocks; the comment block is rebuilt and the padding
// is steered here so that the chain writes in place exactly when the new metadata, with one
// PADDING block, fills the old metadata area. An ID3v2 tag in front of the stream, which some
// players prefer, gets the three fields too, with the MP3 writer's tag; the chain sees the file
// from the "fLaC" marker on, so that the tag before it may change its length.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <FLAC++/metadata.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <vector>

#include "audio_metadata/audio_metadata.h"
#include "audio_metadata/file_io.h"
#include "audio_metadata/id3_tags.h"
#include "platform/platform.h"

namespace tarvel::audio_metadata {
namespace {

constexpr std::uint32_t kRewritePadding = 1024;
constexpr std::uint64_t kMaxBlockLength = (1u << 24) - 1;
constexpr std::size_t kFirstRead = 4096;
constexpr const char* kCommentTooLong =
    "the comment block would be longer than the 16777215 bytes that a FLAC metadata block can hold";

// The chain's file access, on a descriptor or into a replacement file, keeping the errno of the
// first failure for the cause. The chain reads and writes every header and field on its own:
// reads come through one block, writes are gathered and go out on a seek, when the buffer is
// full, and in flush(), and the position is kept here, so that none costs a system call. Reads
// end at `end`, so that the chain copies none of the audio itself.
// A block header's length field as the chain is to read it: the real length of the content.
struct LengthFix {
  std::uint64_t offset = 0;  // of the three length bytes
  std::array<char, 3> bytes{};
};

struct Io {
  int fd = -1;
  const std::vector<LengthFix>* fixes = nullptr;
  ReplacementFile* sink = nullptr;
  std::string* memory = nullptr;  // a sink in memory
  std::uint64_t base = 0;         // where the FLAC stream begins in the file: offsets count from there
  std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
  int error = 0;
  bool eof = false;
  std::uint64_t offset = 0;  // in the file: where the block read ahead ends, or pending writes begin
  std::string pending{};
  std::string block{};
  std::size_t taken = 0;  // bytes of `block` handed out
  // The metadata is mostly a few KiB: reads begin small and grow to kMoveBlock after each seek.
  std::size_t next_read = kFirstRead;

  void fail(int code) { error = error ? error : code; }
  bool flush() {
    if (memory) {
      memory->append(pending);
      pending.clear();
      return true;
    }
    if (sink) {
      Status appended = sink->append(pending);
      if (!appended) fail(errno != 0 ? errno : EIO);
      pending.clear();
      return static_cast<bool>(appended);
    }
    Status written = write_at(fd, base + offset, pending);
    if (!written) {
      fail(errno != 0 ? errno : EIO);
      return false;
    }
    offset += pending.size();
    pending.clear();
    return true;
  }
  // The offset of the next byte read or written.
  std::uint64_t position() const { return offset - (block.size() - taken) + pending.size(); }
};

Io& io(FLAC__IOHandle handle) { return *static_cast<Io*>(handle); }

size_t io_read(void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  Io& f = io(handle);
  const size_t want = size * count;
  size_t done = 0;
  while (done < want) {
    if (f.taken == f.block.size()) {
      const std::uint64_t left = f.end > f.offset ? f.end - f.offset : 0;
      auto block = read_at(f.fd, f.base + f.offset, static_cast<std::size_t>(std::min<std::uint64_t>(f.next_read, left)));
      f.next_read = std::min(2 * f.next_read, kMoveBlock);
      f.block.clear();
      f.taken = 0;
      if (!block) {
        f.fail(errno != 0 ? errno : EIO);
        break;
      }
      f.block = std::move(block.value());
      if (f.fixes) {
        for (const LengthFix& fix : *f.fixes) {
          for (std::size_t i = 0; i < fix.bytes.size(); ++i) {
            if (fix.offset + i >= f.offset && fix.offset + i < f.offset + f.block.size()) {
              f.block[static_cast<std::size_t>(fix.offset + i - f.offset)] = fix.bytes[i];
            }
          }
        }
      }
      f.offset += f.block.size();
      if (f.block.empty()) {
        f.eof = true;
        break;
      }
    }
    const size_t n = std::min(want - done, f.block.size() - f.taken);
    std::memcpy(static_cast<char*>(ptr) + done, f.block.data() + f.taken, n);
    f.taken += n;
    done += n;
  }
  return size == 0 ? 0 : done / size;
}

size_t io_write(const void* ptr, size_t size, size_t count, FLAC__IOHandle handle) {
  Io& f = io(handle);
  f.pending.append(static_cast<const char*>(ptr), size * count);
  if (f.pending.size() >= kMoveBlock && !f.flush()) return 0;
  return count;
}

int io_seek(FLAC__IOHandle handle, FLAC__int64 offset, int whence) {
  Io& f = io(handle);
  if (f.sink || f.memory || !f.flush()) return -1;
  FLAC__int64 base = 0;
  if (whence == SEEK_CUR) base = static_cast<FLAC__int64>(f.position());
  if (whence == SEEK_END) {
    struct stat st {};
    if (::fstat(f.fd, &st) != 0) {
      f.fail(errno);
      return -1;
    }
    base = st.st_size - static_cast<FLAC__int64>(f.base);
  }
  if (base + offset < 0) {
    f.fail(EINVAL);
    return -1;
  }
  f.block.clear();
  f.taken = 0;
  f.next_read = kFirstRead;
  f.offset = static_cast<std::uint64_t>(base + offset);
  f.eof = false;
  return 0;
}

FLAC__int64 io_tell(FLAC__IOHandle handle) {
  Io& f = io(handle);
  return f.sink || f.memory ? -1 : static_cast<FLAC__int64>(f.position());
}

int io_eof(FLAC__IOHandle handle) { return io(handle).eof ? 1 : 0; }

constexpr FLAC__IOCallbacks kCallbacks = {io_read, io_write, io_seek, io_tell, io_eof, nullptr};

std::string chain_cause(FLAC::Metadata::Chain& chain, std::initializer_list<const Io*> files) {
  for (const Io* f : files) {
    if (f->error) return platform::os_error_cause(f->error);
  }
  switch (static_cast<::FLAC__Metadata_ChainStatus>(chain.status())) {
    case FLAC__METADATA_CHAIN_STATUS_NOT_A_FLAC_FILE: return "not a FLAC file";
    case FLAC__METADATA_CHAIN_STATUS_BAD_METADATA: return "bad metadata";
    case FLAC__METADATA_CHAIN_STATUS_READ_ERROR: return "read error";
    case FLAC__METADATA_CHAIN_STATUS_SEEK_ERROR: return "seek error";
    case FLAC__METADATA_CHAIN_STATUS_WRITE_ERROR: return "write error";
    case FLAC__METADATA_CHAIN_STATUS_MEMORY_ALLOCATION_ERROR: return "out of memory";
    default: return chain.status().as_cstring();
  }
}

std::string_view field_name(const FLAC__StreamMetadata_VorbisComment_Entry& entry) {
  const std::string_view field(reinterpret_cast<const char*>(entry.entry), entry.length);
  return field.substr(0, field.find('='));
}

std::string upper(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

FLAC__StreamMetadata* object_of(FLAC::Metadata::Prototype& block) {
  return const_cast<FLAC__StreamMetadata*>(static_cast<const FLAC__StreamMetadata*>(block));
}

using Fields = std::vector<std::pair<std::string, std::string>>;

// Rebuilds the comment block: names upper-cased, the values of one name together in the order
// read, the three fields set dropped and then appended with their new values. An entry without
// "=" is no field: it goes, as some readers stop reading the block at it. Where the block held no
// field, the `carried` ones come first.
bool set_fields(FLAC__StreamMetadata* object, const Fields& fields, const Fields& carried) {
  auto& vc = object->data.vorbis_comment;
  std::vector<std::string> names;
  std::vector<std::vector<FLAC__StreamMetadata_VorbisComment_Entry>> groups;
  std::vector<FLAC__StreamMetadata_VorbisComment_Entry> replaced;
  bool had_fields = false;
  for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) {
    const std::string_view entry(reinterpret_cast<const char*>(vc.comments[i].entry), vc.comments[i].length);
    if (entry.find('=') == std::string_view::npos) {
      replaced.push_back(vc.comments[i]);
      continue;
    }
    had_fields = true;
    const std::string name = upper(field_name(vc.comments[i]));
    std::memcpy(vc.comments[i].entry, name.data(), name.size());
    const bool set_here = std::any_of(fields.begin(), fields.end(), [&](const auto& f) { return f.first == name; });
    if (set_here) {
      replaced.push_back(vc.comments[i]);
      continue;
    }
    auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) {
      names.push_back(name);
      groups.emplace_back();
      it = names.end() - 1;
    }
    groups[static_cast<size_t>(it - names.begin())].push_back(vc.comments[i]);
  }
  // Reorder the entries in place; the replaced ones go last, where resizing frees them.
  FLAC__uint32 at = 0;
  for (const auto& group : groups) {
    for (const auto& entry : group) vc.comments[at++] = entry;
  }
  const FLAC__uint32 kept = at;
  for (const auto& entry : replaced) vc.comments[at++] = entry;
  if (!FLAC__metadata_object_vorbiscomment_resize_comments(object, kept)) return false;
  Fields appended = had_fields ? Fields{} : carried;
  appended.insert(appended.end(), fields.begin(), fields.end());
  for (const auto& [name, value] : appended) {
    std::string field = name + "=" + value;
    FLAC__StreamMetadata_VorbisComment_Entry entry{static_cast<FLAC__uint32>(field.size()),
                                                   reinterpret_cast<FLAC__byte*>(field.data())};
    if (!FLAC__metadata_object_vorbiscomment_append_comment(object, entry, true)) return false;
  }
  return true;
}

// True when the block's content, as the reader decoded it, is encoded in exactly the length its
// header declares. The reader is lenient with damaged blocks (a STREAMINFO that declares more
// than its 34 bytes, a comment block cut short), and writing such a block back would put a
// header in front of content of another length: a file no reader can walk.
bool consistent(const FLAC__StreamMetadata& m) {
  std::uint64_t expected = m.length;
  switch (m.type) {
    case FLAC__METADATA_TYPE_STREAMINFO: expected = FLAC__STREAM_METADATA_STREAMINFO_LENGTH; break;
    case FLAC__METADATA_TYPE_SEEKTABLE:
      expected = std::uint64_t{m.data.seek_table.num_points} * FLAC__STREAM_METADATA_SEEKPOINT_LENGTH;
      break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT: {
      const auto& vc = m.data.vorbis_comment;
      expected = 8 + std::uint64_t{vc.vendor_string.length};
      for (FLAC__uint32 i = 0; i < vc.num_comments; ++i) expected += 4 + std::uint64_t{vc.comments[i].length};
      break;
    }
    case FLAC__METADATA_TYPE_CUESHEET: {
      const auto& cs = m.data.cue_sheet;
      expected = 396;
      for (FLAC__uint32 i = 0; i < cs.num_tracks; ++i) expected += 36 + 12 * std::uint64_t{cs.tracks[i].num_indices};
      break;
    }
    case FLAC__METADATA_TYPE_PICTURE: {
      const auto& p = m.data.picture;
      expected = 32 + std::strlen(p.mime_type) + std::strlen(reinterpret_cast<const char*>(p.description)) +
                 std::uint64_t{p.data_length};
      break;
    }
    case FLAC__METADATA_TYPE_APPLICATION: return m.length >= 4;
    default: break;
  }
  return expected == m.length;
}

bool consistent(FLAC::Metadata::Chain& chain) {
  FLAC::Metadata::Iterator it;
  it.init(chain);
  do {
    std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
    if (!consistent(*static_cast<const FLAC__StreamMetadata*>(*block))) return false;
  } while (it.next());
  return true;
}

std::uint64_t metadata_length(FLAC::Metadata::Chain& chain) {
  FLAC::Metadata::Iterator it;
  it.init(chain);
  std::uint64_t total = 0;
  do {
    std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
    total += 4 + block->get_length();
  } while (it.next());
  return total;
}

// Reads little pieces of a file at increasing offsets through one block.
class PieceReader {
 public:
  explicit PieceReader(int fd) : fd_(fd) {}
  std::optional<std::string> bytes(std::uint64_t offset, std::size_t size) {
    if (offset < at_ || offset + size > at_ + block_.size()) {
      auto block = read_at(fd_, offset, std::max<std::size_t>(size, kFirstRead));
      if (!block || block.value().size() < size) return std::nullopt;
      block_ = std::move(block.value());
      at_ = offset;
    }
    return block_.substr(static_cast<std::size_t>(offset - at_), size);
  }
  std::optional<std::uint32_t> u32(std::uint64_t offset, bool big_endian) {
    auto b = bytes(offset, 4);
    if (!b) return std::nullopt;
    const auto* u = reinterpret_cast<const unsigned char*>(b->data());
    return big_endian ? (std::uint32_t{u[0]} << 24) | (u[1] << 16) | (u[2] << 8) | u[3]
                      : u[0] | (u[1] << 8) | (u[2] << 16) | (std::uint32_t{u[3]} << 24);
  }

 private:
  int fd_;
  std::string block_;
  std::uint64_t at_ = 0;
};

// The length a comment or picture block's content really has by its own length fields, when
// the file holds it all.
std::optional<std::uint64_t> content_length(PieceReader& in, int type, std::uint64_t start, std::uint64_t file_length) {
  std::uint64_t at = start;
  const auto skip_counted = [&](bool big_endian) {
    auto n = in.u32(at, big_endian);
    if (!n) return false;
    at += 4 + std::uint64_t{*n};
    return at <= file_length;
  };
  if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT) {
    if (!skip_counted(false)) return std::nullopt;  // vendor string
    auto fields = in.u32(at, false);
    if (!fields) return std::nullopt;
    at += 4;
    for (std::uint32_t i = 0; i < *fields; ++i) {
      if (!skip_counted(false)) return std::nullopt;
    }
    return at - start;
  }
  // Picture type, then MIME type and description, four numbers, then the data.
  at += 4;
  if (!skip_counted(true) || !skip_counted(true)) return std::nullopt;
  at += 16;
  if (!skip_counted(true)) return std::nullopt;
  return at - start;
}

// The length of the ID3v2 tag in front of the FLAC stream, as the format's reader steps over it;
// 0 without one. A size byte with its top bit set makes no synchsafe number: the format's reader
// refuses such a file, and so does the chain, which then sees the tag itself.
std::uint64_t leading_tag_length(int fd) {
  auto head = read_at(fd, 0, 10);
  if (!head || head.value().size() < 10 || head.value().compare(0, 3, "ID3") != 0) return 0;
  const auto* u = reinterpret_cast<const unsigned char*>(head.value().data());
  if ((u[6] | u[7] | u[8] | u[9]) & 0x80) return 0;
  // Only version 2.4 knows a footer.
  return 10 + ((std::uint64_t{u[6]} & 0x7f) << 21 | (u[7] & 0x7f) << 14 | (u[8] & 0x7f) << 7 | (u[9] & 0x7f)) +
         (u[3] == 4 && (u[5] & 0x10) ? 10 : 0);
}

// Some writers declare a comment or picture block shorter than its content, and the format's
// reference tools read such a block by the content's own length fields. So are they read here,
// when the blocks after them then walk to the end of the metadata and the audio begins right
// there with a frame's sync code; anything else is left to the reader, which refuses it. The
// stream begins at `lead`, and the fixes' offsets count from there.
std::vector<LengthFix> length_fixes(int fd, std::uint64_t lead, std::uint64_t file_length) {
  PieceReader in(fd);
  std::uint64_t pos = lead;
  auto marker = in.bytes(pos, 4);
  if (!marker || *marker != "fLaC") return {};
  pos += 4;
  std::vector<LengthFix> fixes;
  for (bool last = false; !last;) {
    auto header = in.bytes(pos, 4);
    if (!header) return {};
    const auto* u = reinterpret_cast<const unsigned char*>(header->data());
    last = u[0] & 0x80;
    const int type = u[0] & 0x7f;
    std::uint64_t length = (std::uint64_t{u[1]} << 16) | (u[2] << 8) | u[3];
    if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT || type == FLAC__METADATA_TYPE_PICTURE) {
      const auto real = content_length(in, type, pos + 4, file_length);
      if (real && *real > length && *real <= kMaxBlockLength) {
        length = *real;
        fixes.push_back({pos + 1 - lead, {static_cast<char>(length >> 16), static_cast<char>((length >> 8) & 0xff),
                                   static_cast<char>(length & 0xff)}});
      }
    }
    pos += 4 + length;
    if (pos > file_length) return {};
  }
  if (fixes.empty() || pos == file_length) return fixes;
  auto sync = in.bytes(pos, 2);
  const bool frame = sync && static_cast<unsigned char>((*sync)[0]) == 0xff &&
                     (static_cast<unsigned char>((*sync)[1]) & 0xfe) == 0xf8;
  return frame ? fixes : std::vector<LengthFix>{};
}

}  // namespace

Status write_flac_tags(const std::string& path, const std::string& title, const std::string& artist,
                       const std::string& comment) {
  const Fields fields = {{"TITLE", title}, {"ARTIST", artist}, {"COMMENT", comment}};
  auto read_failed = [](const std::string& cause) { return make_error("read flac failed: " + cause); };
  auto write_failed = [](const std::string& cause) { return make_error("write flac failed: " + cause); };

  FLAC::Metadata::Chain chain;
  FLAC::Metadata::Iterator it;
  if (!chain.is_valid() || !it.is_valid()) return read_failed("out of memory");
  int write_error = 0;
  FileDescriptor source = open_to_tag(path, write_error);
  if (source.get() < 0) return read_failed(errno_cause());
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return read_failed(errno_cause());
  const std::uint64_t lead = leading_tag_length(source.get());
  // The format's reader steps over one tag, and the stream begins right after it: a second tag
  // there is not stepped over.
  if (lead > 0) {
    auto marker = read_at(source.get(), lead, 4);
    if (!marker) return read_failed(marker.error());
    if (marker.value() != "fLaC") return read_failed("not a FLAC file");
  }
  auto old_tag = read_at(source.get(), 0, static_cast<std::size_t>(std::min<std::uint64_t>(lead, st.st_size)));
  if (!old_tag) return read_failed(old_tag.error());
  const std::vector<LengthFix> fixes = length_fixes(source.get(), lead, static_cast<std::uint64_t>(st.st_size));
  Io in{.fd = source.get(), .fixes = &fixes, .base = lead};
  if (!chain.read(&in, kCallbacks)) return read_failed(chain_cause(chain, {&in}));
  if (!consistent(chain)) return read_failed("bad metadata");
  // The chain stops reading where the audio begins.
  const std::uint64_t audio_start = in.position();

  // The leading tag gets the three fields; one that cannot be read or made anew stays as it is.
  // Where the comments held nothing, they take over its other fields: readers that prefer the
  // comments stop showing the tag once they hold something.
  std::string new_tag = old_tag.value();
  Fields carried;
  if (const auto frames = id3::decode_tag(old_tag.value())) {
    if (auto tag = id3::retagged(old_tag.value(), title, artist, comment)) new_tag = std::move(tag.value());
    for (const id3::CarriedField& field : id3::carried_fields(*frames)) {
      for (const std::string& value : field.values) carried.emplace_back(field.vorbis_name, value);
    }
  }

  const std::uint64_t old_length = metadata_length(chain);
  bool comment_done = false;
  it.init(chain);
  do {
    std::unique_ptr<FLAC::Metadata::Prototype> block(it.get_block());
    const auto type = it.get_block_type();
    if (type == FLAC__METADATA_TYPE_PADDING) {
      block.reset();
      if (!it.delete_block(false)) return write_failed(chain_cause(chain, {}));
    } else if (type == FLAC__METADATA_TYPE_VORBIS_COMMENT && !comment_done) {
      if (!set_fields(object_of(*block), fields, carried)) return write_failed("invalid comment field");
      if (object_of(*block)->length > kMaxBlockLength) return write_failed(kCommentTooLong);
      comment_done = true;
    }
  } while (it.next());
  if (!comment_done) {
    auto block = std::make_unique<FLAC::Metadata::VorbisComment>();
    if (!block->is_valid() || !block->set_vendor_string(reinterpret_cast<const FLAC__byte*>("")) ||
        !set_fields(object_of(*block), fields, carried)) {
      return write_failed("invalid comment field");
    }
    if (object_of(*block)->length > kMaxBlockLength) return write_failed(kCommentTooLong);
    if (!it.insert_block_after(block.release())) return write_failed(chain_cause(chain, {}));
    it.next();
  }
  // In place when the leading tag, "fLaC", the blocks and a PADDING block header fit in the bytes
  // before the audio; the padding takes up the rest.
  const std::uint64_t new_length = metadata_length(chain);
  const std::uint64_t room = lead + 4 + old_length;
  const std::uint64_t needed = new_tag.size() + 4 + new_length + 4;
  const bool in_place = needed <= room && room - needed <= kMaxBlockLength;
  std::uint32_t padding = in_place ? static_cast<std::uint32_t>(room - needed) : kRewritePadding;
  // The chain writes a new stream only where its metadata changes its length.
  if (!in_place && new_length + 4 + padding == old_length) ++padding;
  if (!it.insert_block_after(new FLAC::Metadata::Padding(padding))) return write_failed(chain_cause(chain, {}));

  in.end = audio_start;
  if (in_place) {
    if (write_error != 0) return write_failed(platform::os_error_cause(write_error));
    if (new_tag.size() == lead) {
      Io out{.fd = source.get(), .base = lead};
      if (!chain.write(false, &out, kCallbacks) || !out.flush()) return write_failed(chain_cause(chain, {&out}));
      if (new_tag == old_tag.value()) return {};
      if (Status s = write_at(source.get(), 0, new_tag); !s) return write_failed(s.error());
      return {};
    }
    // The leading tag changes its length: the metadata moves with it, in one write up to the audio.
    std::string stream;
    Io out{.memory = &stream};
    if (!chain.write(false, &in, kCallbacks, &out, kCallbacks) || !out.flush()) {
      return write_failed(chain_cause(chain, {&in, &out}));
    }
    if (new_tag.size() + stream.size() != lead + audio_start) return write_failed("the metadata did not fit in place");
    if (Status s = write_at(source.get(), 0, new_tag + stream); !s) return write_failed(s.error());
    return {};
  }
  // The chain writes what comes before the audio; the audio goes by the kernel's copy.
  auto replacement = ReplacementFile::create(path);
  if (!replacement) return write_failed(replacement.error());
  if (Status s = replacement.value().append(new_tag); !s) return write_failed(s.error());
  Io out{.sink = &replacement.value()};
  if (!chain.write(false, &in, kCallbacks, &out, kCallbacks) || !out.flush()) {
    return write_failed(chain_cause(chain, {&in, &out}));
  }
  if (::fstat(source.get(), &st) != 0) return write_failed(errno_cause());
  const auto length = static_cast<std::uint64_t>(st.st_size);
  if (length > lead + audio_start) {
    if (Status copied = replacement.value().append_from(source.get(), lead + audio_start, length - lead - audio_start);
        !copied) {
      return write_failed(copied.error());
    }
  }
  if (Status committed = replacement.value().commit(); !committed) return write_failed(committed.error());
  return {};
}

}  // namespace tarvel::audio_metadata
