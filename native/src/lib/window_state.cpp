/*
 * Keeps the main window's rectangle and maximised flag as a small JSON record, written as one
 * object and read back through a hand-written strict parser. Reading goes from the file's bytes to
 * a Reader, a cursor over the text that the take and read functions advance together, then into
 * optional fields, and becomes a WindowState only once the five are present and nothing but white
 * space follows. Inside the parser a refusal travels up as an error with its byte position;
 * read_window_state turns it into an empty answer.
 */
#include "lib/window_state.h"

#include <fstream>
#include <limits>
#include <system_error>
#include <vector>

#include "common/utf8.h"
#include "platform/platform.h"
#include "platform/replace_file.h"

namespace tarvel::app {

// Only names the folder and creates nothing. Without a roaming folder the temporary one takes its
// place.
std::filesystem::path app_data_dir() {
  return platform::roaming_app_data_dir().value_or(platform::temp_dir()) / "tarvel";
}

std::filesystem::path window_state_path() { return app_data_dir() / "window_state.json"; }

// Writes the members in the order of kFieldNames, without white space, for example
// {"x":-8,"y":0,"width":1280,"height":720,"maximized":false}. Names and value forms must stay
// within what deserialize_window_state accepts, or the next start ignores the record.
std::string serialize_window_state(const WindowState& state) {
  return "{\"x\":" + std::to_string(state.x) + ",\"y\":" + std::to_string(state.y) +
         ",\"width\":" + std::to_string(state.width) + ",\"height\":" +
         std::to_string(state.height) + ",\"maximized\":" + (state.maximized ? "true" : "false") +
         "}";
}

void save_window_state(const WindowState& state) {
  const std::filesystem::path path = window_state_path();
  std::error_code ignored;
  // The overload with an error code reports a failure instead of throwing, so saving goes on to
  // the write.
  std::filesystem::create_directories(path.parent_path(), ignored);
  // A record that cannot be kept only means the next start opens the window where it opens first.
  (void)platform::replace_file(path, serialize_window_state(state));
}

namespace {

// A strict RFC 8259 reader over the whole text; every method answers an error at the first byte
// that the grammar or the record's rules refuse.
class Reader {
 public:
  // The text is viewed, not copied: its owner must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  // JSON white space only: a byte-order mark or a no-break space is not white space here.
  void skip_ws() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos_;
    }
  }

  // Consumes c only when it is the very next byte and skips no white space. The number grammar
  // relies on this: in "1 .5" the token ends after the 1.
  bool eat(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  // Unlike eat, allows white space before c and turns its absence into an error.
  Status expect(char c) {
    skip_ws();
    if (eat(c)) return {};
    return fail(std::string("expected '") + c + "'");
  }

  // The position is where the cursor stands now, so a caller that has already consumed the
  // offending byte reports the one after it.
  Error fail(std::string why) const {
    return make_error(why + " at byte " + std::to_string(pos_));
  }

  // A string with its escapes decoded; the text must be well-formed UTF-8.
  Result<std::string> string() {
    skip_ws();
    if (!eat('"')) return fail("expected a string");
    std::string out;
    for (;;) {
      if (at_end()) return fail("unterminated string");
      auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return out;
      }
      if (c < 0x20) return fail("control character in string");
      if (c == '\\') {
        ++pos_;
        // The backslash is already consumed; escape starts at the letter after it and leaves the
        // cursor behind the whole escape, surrogate pair included.
        Status escaped = escape(out);
        if (!escaped) return Error{escaped.error()};
        continue;
      }
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
        ++pos_;
        continue;
      }
      const auto seq = utf8::sequence_at(text_, pos_);
      if (!seq.valid()) return fail("invalid UTF-8");
      out.append(text_.substr(pos_, seq.length));
      pos_ += seq.length;
    }
  }

  // An integer value in [min, max]: no fraction, no exponent, no minus zero.
  Result<int64_t> integer(int64_t min, int64_t max) {
    skip_ws();
    // Taken after the white space, so that the slice below holds the number token alone.
    const size_t start = pos_;
    bool integral = true;
    Status token = number(integral);
    if (!token) return Error{token.error()};
    if (!integral) return fail("not an integer");
    std::string_view digits = text_.substr(start, pos_ - start);
    // A successful token has at least one digit, so front() is valid here and digits remain after
    // the sign is removed.
    const bool negative = digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    if (negative && digits == "0") return fail("minus zero");
    // Out-of-range numbers of any length saturate instead of overflowing.
    constexpr int64_t limit = int64_t{1} << 40;
    int64_t magnitude = 0;
    // The limit, 1099511627776, lies beyond every bound passed in this file, so a saturated number
    // still fails the range check: 99999999999999 stops at the limit and is refused as a width.
    // The largest intermediate value, ten times the limit plus 9, fits easily in 64 bits.
    for (char d : digits) magnitude = std::min(limit, magnitude * 10 + (d - '0'));
    const int64_t value = negative ? -magnitude : magnitude;
    if (value < min || value > max) return fail("number out of range");
    return value;
  }

  Result<bool> boolean() {
    skip_ws();
    if (literal("true")) return true;
    if (literal("false")) return false;
    return fail("expected true or false");
  }

  // Any well-formed value. Iterative, so that a deeply nested value cannot exhaust the stack.
  Status skip_value() {
    // The brackets still owed, innermost last. For {"a":[1,2]} it grows to } and ], the comma
    // after 1 leads to another value, then ] and } are popped in turn and the empty stack ends the
    // value.
    std::vector<char> closers;
    for (;;) {
      skip_ws();
      if (eat('{')) {
        skip_ws();
        if (!eat('}')) {
          closers.push_back('}');
          Status key = member_name();
          if (!key) return key;
          continue;
        }
      } else if (eat('[')) {
        skip_ws();
        // An empty container is already a complete value, so it falls through to the closing loop;
        // any other goes round again for its first element.
        if (!eat(']')) {
          closers.push_back(']');
          continue;
        }
      } else {
        Status scalar = skip_scalar();
        if (!scalar) return scalar;
      }
      // One value is complete: close every container that ends here.
      for (;;) {
        if (closers.empty()) return {};
        skip_ws();
        if (eat(',')) {
          // After a comma an object needs a name before its next value, an array does not. A
          // bracket straight after the comma is refused in both, so trailing commas fail.
          if (closers.back() == '}') {
            Status key = member_name();
            if (!key) return key;
          }
          break;
        }
        if (!eat(closers.back())) return fail("expected ',' or a closing bracket");
        closers.pop_back();
      }
    }
  }

 private:
  // A member's name and its colon, inside a skipped object.
  Status member_name() {
    Result<std::string> name = string();
    if (!name) return Error{name.error()};
    return expect(':');
  }

  Status skip_scalar() {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      Result<std::string> s = string();
      if (!s) return Error{s.error()};
      return {};
    }
    if (literal("true") || literal("false") || literal("null")) return {};
    bool integral = true;
    return number(integral);
  }

  bool literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool digit_here() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }

  // One number token: -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  Status number(bool& integral) {
    eat('-');
    // A leading zero ends the integer part. In "01" the token is just 0, and the caller then
    // refuses the 1 where it expects a comma or a closing bracket.
    if (eat('0')) {
    } else if (digit_here()) {
      while (digit_here()) ++pos_;
    } else {
      return fail("expected a value");
    }
    if (eat('.')) {
      integral = false;
      if (!digit_here()) return fail("digit expected after '.'");
      while (digit_here()) ++pos_;
    }
    if (eat('e') || eat('E')) {
      integral = false;
      // At most one sign is taken, so "1e+-2" fails at the minus.
      if (!eat('+')) eat('-');
      if (!digit_here()) return fail("digit expected in exponent");
      while (digit_here()) ++pos_;
    }
    return {};
  }

  Result<uint32_t> hex4() {
    // The cursor never passes the end of the text, so the subtraction cannot wrap.
    if (text_.size() - pos_ < 4) return fail("short \\u escape");
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      char h = text_[pos_++];
      // Each digit moves the earlier ones up four bits: "20AC" gives 0x20AC.
      value <<= 4;
      if (h >= '0' && h <= '9') value |= static_cast<uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') value |= static_cast<uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') value |= static_cast<uint32_t>(h - 'A' + 10);
      else return fail("bad hex digit");
    }
    return value;
  }

  Status escape(std::string& out) {
    if (at_end()) return fail("unterminated escape");
    char e = text_[pos_++];
    switch (e) {
      case '"': out.push_back('"'); return {};
      case '\\': out.push_back('\\'); return {};
      case '/': out.push_back('/'); return {};
      case 'b': out.push_back('\b'); return {};
      case 'f': out.push_back('\f'); return {};
      case 'n': out.push_back('\n'); return {};
      case 'r': out.push_back('\r'); return {};
      case 't': out.push_back('\t'); return {};
      case 'u': break;
      default: return fail("bad escape");
    }
    Result<uint32_t> unit = hex4();
    if (!unit) return Error{unit.error()};
    uint32_t code = unit.value();
    // Names are compared as decoded text, so an unpaired surrogate cannot stand for anything.
    if (code >= 0xDC00 && code <= 0xDFFF) return fail("unpaired surrogate");
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (!literal("\\u")) return fail("unpaired surrogate");
      Result<uint32_t> low = hex4();
      if (!low) return Error{low.error()};
      if (low.value() < 0xDC00 || low.value() > 0xDFFF) return fail("unpaired surrogate");
      // Each half carries ten bits above the 0x10000 base: D83D and DE00 give 0x10000 + 0xF400 +
      // 0x200 = 0x1F600.
      code = 0x10000 + ((code - 0xD800) << 10) + (low.value() - 0xDC00);
    }
    append_utf8(out, code);
    return {};
  }

  // Splits the code into six-bit groups behind a lead byte that tells the length: 0x20AC becomes
  // E2 82 AC. Surrogates must be refused before the call, since the three-byte branch would encode
  // them.
  static void append_utf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }

  std::string_view text_;
  size_t pos_ = 0;
};

// The bounds are held as int64_t so that signed and unsigned fields share one range check, made
// before any narrowing.
constexpr int64_t kI32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kI32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kU32Max = std::numeric_limits<uint32_t>::max();

// The five fields as they are collected; a text that is refused leaves no partial record behind.
struct Fields {
  // An empty optional means "not read yet"; duplicates and missing fields are both found by it,
  // which a default of 0 could not do.
  std::optional<int32_t> x, y;
  std::optional<uint32_t> width, height;
  std::optional<bool> maximized;
};

template <class T>
Status take_integer(Reader& reader, std::optional<T>& field, int64_t min, int64_t max) {
  Result<int64_t> value = reader.integer(min, max);
  if (!value) return Error{value.error()};
  // The cast loses nothing as long as min and max lie within T, which take_field's pairs ensure.
  field = static_cast<T>(value.value());
  return {};
}

Status take_boolean(Reader& reader, std::optional<bool>& field) {
  Result<bool> value = reader.boolean();
  if (!value) return Error{value.error()};
  field = value.value();
  return {};
}

// The value of field number `index` (0 to 4, in the record's order).
Status take_field(Reader& reader, Fields& fields, int index) {
  switch (index) {
    case 0: return take_integer(reader, fields.x, kI32Min, kI32Max);
    case 1: return take_integer(reader, fields.y, kI32Min, kI32Max);
    case 2: return take_integer(reader, fields.width, 0, kU32Max);
    case 3: return take_integer(reader, fields.height, 0, kU32Max);
    default: return take_boolean(reader, fields.maximized);
  }
}

// The index of a name here is the field number in take_field and field_present, and its place in
// the array form. A change of order must be made in all of them.
constexpr std::string_view kFieldNames[] = {"x", "y", "width", "height", "maximized"};

bool field_present(const Fields& fields, int index) {
  switch (index) {
    case 0: return fields.x.has_value();
    case 1: return fields.y.has_value();
    case 2: return fields.width.has_value();
    case 3: return fields.height.has_value();
    default: return fields.maximized.has_value();
  }
}

Status read_object(Reader& reader, Fields& fields) {
  reader.skip_ws();
  // An empty object is well-formed and passes here; the caller then reports x as missing.
  if (reader.eat('}')) return {};
  for (;;) {
    Result<std::string> name = reader.string();
    if (!name) return Error{name.error()};
    Status colon = reader.expect(':');
    if (!colon) return colon;
    int index = -1;
    for (int i = 0; i < 5; ++i) {
      if (name.value() == kFieldNames[i]) index = i;
    }
    Status value;
    if (index < 0) {
      // Unknown members are checked for form and dropped, and may repeat; only the five known
      // names are refused the second time.
      value = reader.skip_value();
    } else if (field_present(fields, index)) {
      return reader.fail("duplicate field `" + name.value() + "`");
    } else {
      value = take_field(reader, fields, index);
    }
    if (!value) return value;
    reader.skip_ws();
    if (reader.eat('}')) return {};
    if (!reader.eat(',')) return reader.fail("expected ',' or '}'");
  }
}

// Reads the values by position, such as [10,20,800,600,true]. Exactly five are needed: a missing
// comma or a sixth element gives the same error.
Status read_array(Reader& reader, Fields& fields) {
  for (int index = 0; index < 5; ++index) {
    if (index > 0) {
      Status comma = reader.expect(',');
      if (!comma) return reader.fail("expected 5 elements");
    }
    Status value = take_field(reader, fields, index);
    if (!value) return value;
  }
  Status close = reader.expect(']');
  if (!close) return reader.fail("expected 5 elements");
  return {};
}

}  // namespace

Result<WindowState> deserialize_window_state(std::string_view text) {
  Reader reader(text);
  Fields fields;
  reader.skip_ws();
  Status body;
  if (reader.eat('{')) body = read_object(reader, fields);
  else if (reader.eat('[')) body = read_array(reader, fields);
  else return reader.fail("expected an object or an array");
  if (!body) return Error{body.error()};
  reader.skip_ws();
  if (!reader.at_end()) return reader.fail("trailing characters");
  // Matters for the object form, where members may be left out; a completed array has filled all
  // five. The dereferences below depend on it.
  for (int i = 0; i < 5; ++i) {
    if (!field_present(fields, i)) return make_error("missing field `" + std::string(kFieldNames[i]) + "`");
  }
  return WindowState{*fields.x, *fields.y, *fields.width, *fields.height, *fields.maximized};
}

std::optional<WindowState> read_window_state(const std::filesystem::path& path) {
  std::error_code error;
  (void)std::filesystem::status(path, error);
  if (error) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // istream::read turns a read error (a folder at the path, for one) into badbit, not a throw.
  std::string text;
  char buffer[4096];
  // The last block usually comes up short, which makes read fail although bytes arrived; gcount
  // keeps them. A file of 5000 bytes gives 4096, then 904, then 0, which ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return std::nullopt;
  // The reader refuses bytes that are not UTF-8 along with any other ill-formed text.
  Result<WindowState> state = deserialize_window_state(text);
  // The parser's message is dropped: the caller cannot tell a refused record from an absent file.
  if (!state) return std::nullopt;
  return state.value();
}

}  // namespace tarvel::app
