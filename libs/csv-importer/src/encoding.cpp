/*
 * Finds out which character encoding a CSV file uses and converts its bytes to UTF-8 through
 * iconv. Detection looks at a sample from the start of the file: first for a byte-order mark, then
 * at where zero bytes fall, then at which decoders accept it. The result drives both the decoded
 * head held in memory and the full transcoding into a temporary copy. Both feed one decoder block
 * by block in file order and end it with an empty final block, so that a character cut off at the
 * end of the file is noticed. A temporary copy belongs to the TranscodedCsv that carries it and
 * moves along with it.
 */
#include "csv_importer/encoding.hpp"

#include <iconv.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/time.hpp"
#include "csv_importer/unicode_text.hpp"

namespace vd::csv_importer {

// Values without a case of their own, Auto among them, read as UTF-8.
std::string_view encoding_name(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf16Le: return "UTF-16LE";
    case CsvEncoding::Utf16Be: return "UTF-16BE";
    case CsvEncoding::Gbk: return "GBK";
    case CsvEncoding::Gb18030: return "gb18030";
    default: return "UTF-8";
  }
}

// Folds case and turns "_" and " " into "-" before comparing, so "UTF_8" becomes "utf-8" and
// matches. "utf 16 le" becomes "utf-16-le", which is not in the list and gives Unsupported.
CsvEncoding parse_encoding_choice(std::string_view option) {
  std::string s;
  for (const char c : trim_ascii(option)) {
    if (c == '_' || c == ' ') s.push_back('-');
    else if (c >= 'A' && c <= 'Z') s.push_back(static_cast<char>(c - 'A' + 'a'));
    else s.push_back(c);
  }
  if (s == "auto" || s == "detect") return CsvEncoding::Auto;
  if (s == "utf8" || s == "utf-8") return CsvEncoding::Utf8;
  if (s == "utf16le" || s == "utf-16le") return CsvEncoding::Utf16Le;
  if (s == "utf16be" || s == "utf-16be") return CsvEncoding::Utf16Be;
  if (s == "gbk" || s == "cp936") return CsvEncoding::Gbk;
  if (s == "gb18030") return CsvEncoding::Gb18030;
  return CsvEncoding::Unsupported;
}

EncodingError EncodingError::io(std::string_view e) { return {Kind::Io, "读取 CSV 编码探针失败: " + std::string(e)}; }
EncodingError EncodingError::no_candidate() {
  return {Kind::NoCandidate, "CSV 编码无法可靠识别；请手动选择 UTF-8、UTF-16、GBK 或 GB18030"};
}
EncodingError EncodingError::undecodable(std::string_view name) {
  return {Kind::Undecodable, std::string(name) + " CSV 包含无法解码的字节，未继续导入"};
}
EncodingError EncodingError::temp_file(std::string_view e) {
  return {Kind::TempFile, "创建 CSV 转码临时文件失败: " + std::string(e)};
}
// A cancelled run keeps its own kind, so callers can tell it from a file that could not be
// decoded.
ImportError EncodingError::to_import_error() const {
  return kind == Kind::Cancelled ? ImportError::cancelled() : ImportError::encoding(text);
}

// ---- decoders -----------------------------------------------------------------

namespace {
// The UTF-16 names state the byte order. A mark in the input would then be converted like any
// other character, which is why skip_bom takes it off first.
const char* iconv_name(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf16Le: return "UTF-16LE";
    case CsvEncoding::Utf16Be: return "UTF-16BE";
    case CsvEncoding::Gbk: return "GBK";
    case CsvEncoding::Gb18030: return "GB18030";
    default: return "UTF-8";
  }
}
}  // namespace

// Gives nullopt when iconv has no such converter. The descriptor is handed to the decoder before
// the output buffer is allocated, so it is closed even if that allocation throws.
std::optional<TextDecoder> TextDecoder::open(CsvEncoding encoding) {
  iconv_t cd = iconv_open("UTF-8", iconv_name(encoding));
  // iconv_open reports failure as -1, not as null; a null cd_ marks a decoder that was moved from.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  TextDecoder d(encoding, cd);
  d.out_ = std::make_unique<char[]>(kDecodeOutputBytes);
  return d;
}

TextDecoder::TextDecoder(TextDecoder&& o) noexcept
    : encoding_(o.encoding_), cd_(o.cd_), pending_(std::move(o.pending_)), out_(std::move(o.out_)) {
  // Without this both objects would close the same descriptor.
  o.cd_ = nullptr;
}

TextDecoder& TextDecoder::operator=(TextDecoder&& o) noexcept {
  if (this != &o) {
    // The descriptor held so far has to be closed before it is overwritten, or it would leak.
    if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
    encoding_ = o.encoding_;
    cd_ = o.cd_;
    pending_ = std::move(o.pending_);
    out_ = std::move(o.out_);
    o.cd_ = nullptr;
  }
  return *this;
}

TextDecoder::~TextDecoder() {
  if (cd_ != nullptr) iconv_close(static_cast<iconv_t>(cd_));
}

// Makes one iconv call. `in`, `len` and `out_left` move on by what was used, while `out` stays, so
// the number of bytes written is the drop in `out_left`.
TextDecoder::Step TextDecoder::step(const char*& in, std::size_t& len, char* out, std::size_t& out_left) {
  if (len == 0) return Step::Done;
  char* src = const_cast<char*>(in);  // iconv's interface is not const-correct
  char* dst = out;
  const std::size_t r = iconv(static_cast<iconv_t>(cd_), &src, &len, &dst, &out_left);
  // errno is saved at once, before another call can change it.
  const int err = errno;
  in = src;
  if (r != static_cast<std::size_t>(-1)) return Step::Done;
  // The output is full but the input is fine: the caller can empty the buffer and go on from `in`.
  if (err == E2BIG) return Step::Full;
  // The input stops inside a character, and `in` is left at its first byte so that the rest can be
  // joined to it.
  if (err == EINVAL) return Step::Incomplete;
  return Step::Malformed;
}

// The sink accepts every piece, so a false result comes from the input. Text appended before the
// bad bytes stays in `out`.
DecodeOutcome decode_to_string(TextDecoder& decoder, std::string_view input, bool last, std::string& out) {
  bool emit_failed = false;
  const bool ok = decoder.decode(
      input, last,
      [&](std::string_view piece) {
        out.append(piece);
        return true;
      },
      emit_failed);
  return ok ? DecodeOutcome::Complete : DecodeOutcome::Undecodable;
}

// Appends the decoded block to the file. A failed write is looked at before the decode result, so
// a full disk is not reported as undecodable text.
fs::IoResult<DecodeOutcome> decode_block_to_file(TextDecoder& decoder, std::string_view input, bool last,
                                                 fs::File& out) {
  std::optional<fs::IoError> write_error;
  bool emit_failed = false;
  const bool ok = decoder.decode(
      input, last,
      [&](std::string_view piece) {
        auto w = out.write_all(std::as_bytes(std::span(piece.data(), piece.size())));
        if (!w) write_error = std::move(w).error();
        // False asks the decoder to stop after the first failed write.
        return !write_error;
      },
      emit_failed);
  if (write_error) return unexpected(std::move(*write_error));
  return ok ? DecodeOutcome::Complete : DecodeOutcome::Undecodable;
}

// ---- detection ----------------------------------------------------------------

namespace {

// Whether `e` decodes the sample as a non-final block.
bool decodes(CsvEncoding e, std::string_view sample) {
  auto d = TextDecoder::open(e);
  // An encoding that iconv cannot open counts as one that does not fit.
  if (!d) return false;
  bool emit_failed = false;
  // The sample may stop in the middle of a character, so it is not declared the last block; the
  // decoded text is thrown away.
  return d->decode(sample, false, [](std::string_view) { return true; }, emit_failed);
}

// A result with one candidate, which is also the chosen encoding.
EncodingDetection single(CsvEncoding e, bool bom, std::uint8_t confidence) {
  return EncodingDetection{{e}, bom, false, e, confidence};
}

}  // namespace

// The order of the tests matters. ASCII text in UTF-16 consists of ASCII bytes and zero bytes,
// which is also valid UTF-8, so the zero count has to come before the UTF-8 test. When nothing
// fits, an empty result is returned and the flag is set; `no_candidate` may be null.
EncodingDetection detect_encoding_of(std::string_view s, bool* no_candidate) {
  if (no_candidate != nullptr) *no_candidate = false;
  const std::size_t n = s.size();
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (n >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return single(CsvEncoding::Utf8, true, 100);
  if (n >= 2 && at(0) == 0xFF && at(1) == 0xFE) return single(CsvEncoding::Utf16Le, true, 100);
  if (n >= 2 && at(0) == 0xFE && at(1) == 0xFF) return single(CsvEncoding::Utf16Be, true, 100);
  if (n >= 8) {
    std::size_t even_zeros = 0, odd_zeros = 0;
    // ASCII characters in UTF-16LE have their zero in the odd byte ("A" is 41 00), in UTF-16BE in
    // the even byte (00 41).
    for (std::size_t i = 0; i + 1 < n; i += 2) {
      even_zeros += at(i) == 0;
      odd_zeros += at(i + 1) == 0;
    }
    // For a sample of 4000 bytes, one side may hold at most 100 zeros and the other needs at least
    // 500. The lower bounds of 1 and 2 keep the two apart for tiny samples, where the divisions
    // would give 0.
    const std::size_t small = std::max<std::size_t>(n / 40, 1);
    const std::size_t large = std::max<std::size_t>(n / 8, 2);
    std::optional<CsvEncoding> tried;
    if (even_zeros <= small && odd_zeros >= large) tried = CsvEncoding::Utf16Le;
    else if (even_zeros >= large && odd_zeros <= small) tried = CsvEncoding::Utf16Be;
    // An odd last byte is cut off, 4097 bytes becoming 4096, so that whole two-byte units are
    // tried. If decoding fails, the tests below still get their turn.
    if (tried && decodes(*tried, s.substr(0, n & ~std::size_t{1}))) return single(*tried, false, 88);
  }
  if (is_valid_utf8(s)) {
    const bool non_ascii = std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (non_ascii) return single(CsvEncoding::Utf8, false, 96);
    // Pure ASCII has the same bytes in all three encodings, so the sample cannot decide; all stay
    // candidates and UTF-8 is taken.
    return EncodingDetection{{CsvEncoding::Utf8, CsvEncoding::Gb18030, CsvEncoding::Gbk}, false, true,
                             CsvEncoding::Utf8, 65};
  }
  const bool gb18030 = decodes(CsvEncoding::Gb18030, s);
  const bool gbk = decodes(CsvEncoding::Gbk, s);
  // GB18030 extends GBK, so text that suits both is read as GB18030, with GBK kept as the other
  // candidate.
  if (gb18030 && gbk) {
    return EncodingDetection{{CsvEncoding::Gb18030, CsvEncoding::Gbk}, false, true, CsvEncoding::Gb18030, 58};
  }
  if (gb18030) return single(CsvEncoding::Gb18030, false, 76);
  if (gbk) return single(CsvEncoding::Gbk, false, 76);
  if (no_candidate != nullptr) *no_candidate = true;
  return {};
}

EncodingResult<EncodingDetection> detect_encoding(const std::filesystem::path& path) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected(EncodingError::io(file.error().text));
  std::string sample(kEncodingProbeBytes, '\0');
  auto n = file->read_at(std::as_writable_bytes(std::span(sample.data(), sample.size())), 0);
  if (!n) {
    // EPIPE is taken as "no bytes there" and leads to an empty sample; other read errors end the
    // detection.
    if (n.error().code != EPIPE) return unexpected(EncodingError::io(n.error().text));
    sample.clear();
  } else {
    sample.resize(*n);
  }
  bool none = false;
  EncodingDetection d = detect_encoding_of(sample, &none);
  // The flag is needed because the empty detection does not itself say that nothing matched.
  if (none) return unexpected(EncodingError::no_candidate());
  return d;
}

// An explicit choice wins even when detection fails or disagrees; detection then supplies just the
// mark flag and the confidence. If the sample was judged GB18030 at 58, choosing GB18030 reports
// 58, while choosing GBK reports 100.
EncodingResult<EncodingDetection> resolve_encoding(const std::filesystem::path& path, CsvEncoding choice) {
  if (choice == CsvEncoding::Auto || choice == CsvEncoding::Unsupported) return detect_encoding(path);
  auto detected = detect_encoding(path);
  EncodingDetection d = single(choice, detected ? detected->bom : false, 100);
  if (detected && detected->encoding == choice) d.confidence = detected->confidence;
  return d;
}

// ---- transcoding --------------------------------------------------------------

TranscodedCsv::TranscodedCsv(TranscodedCsv&& o) noexcept
    : path(std::move(o.path)), detection(std::move(o.detection)), temporary(std::move(o.temporary)) {
  // Moving out of an optional leaves it engaged, so it is reset by hand; otherwise two objects
  // would claim the same copy.
  o.temporary.reset();
}

TranscodedCsv& TranscodedCsv::operator=(TranscodedCsv&& o) noexcept {
  if (this != &o) {
    // The copy owned so far is deleted before the other one is taken over, or it would be left on
    // disk.
    cleanup();
    path = std::move(o.path);
    detection = std::move(o.detection);
    temporary = std::move(o.temporary);
    o.temporary.reset();
  }
  return *this;
}

// Deletes the temporary copy if there is one. A second call does nothing, and a failed removal is
// ignored.
void TranscodedCsv::cleanup() {
  if (!temporary) return;
  (void)fs::remove_file(*temporary);
  temporary.reset();
}

namespace {
// Shared by all imports of the process, it keeps the names of copies made at the same moment
// apart.
std::atomic<std::uint64_t> g_copy_counter{0};

std::string_view bom_of(CsvEncoding e) {
  switch (e) {
    case CsvEncoding::Utf8: return "\xEF\xBB\xBF";
    case CsvEncoding::Utf16Le: return "\xFF\xFE";
    case CsvEncoding::Utf16Be: return "\xFE\xFF";
    default: return {};
  }
}
}  // namespace

namespace {
// Drops a mark of `e` at the start of the first block.
std::string_view skip_bom(std::string_view piece, CsvEncoding e);
std::string_view skip_bom(std::string_view piece, CsvEncoding e) {
  const std::string_view bom = bom_of(e);
  // The piece has to hold the whole mark: three bytes for UTF-8, two for UTF-16. GBK and GB18030
  // have no mark in bom_of, so their text passes unchanged.
  const bool long_enough = e == CsvEncoding::Utf8 ? piece.size() > 2 : piece.size() >= 2;
  if (!bom.empty() && long_enough && piece.substr(0, bom.size()) == bom) piece.remove_prefix(bom.size());
  return piece;
}
}  // namespace

// Decodes the start of the file until `max_bytes` source bytes are read or `min_line_feeds` lines
// are seen. The limits are tested between blocks, so the text can hold more lines than asked for.
EncodingResult<std::string> read_decoded_head(const std::filesystem::path& path, const EncodingDetection& detection,
                                              std::uint64_t max_bytes, std::size_t min_line_feeds) {
  auto file = fs::File::open_read(path);
  if (!file) return unexpected(EncodingError::io(file.error().text));
  auto decoder = TextDecoder::open(detection.encoding);
  if (!decoder) return unexpected(EncodingError::io("no converter for " + std::string(encoding_name(detection.encoding))));
  std::string text;
  std::string block(kEncodingProbeBytes, '\0');
  std::uint64_t offset = 0;
  std::size_t line_feeds = 0;
  while (offset < max_bytes && line_feeds < min_line_feeds) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), max_bytes - offset));
    auto n = file->read_at(std::as_writable_bytes(std::span(block.data(), want)), offset);
    if (!n) return unexpected(EncodingError::io(n.error().text));
    if (*n == 0) break;
    std::string_view piece(block.data(), *n);
    // Just the first block can start with the mark; the same character further on is text.
    if (offset == 0) piece = skip_bom(piece, detection.encoding);
    offset += *n;
    const std::size_t before = text.size();
    if (decode_to_string(*decoder, piece, false, text) == DecodeOutcome::Undecodable) {
      return unexpected(EncodingError::undecodable(decoder->name()));
    }
    // Line feeds are counted in the decoded text, since in UTF-16 a byte 0A can be half of another
    // character such as U+4E0A. Starting at `before` avoids counting earlier blocks again.
    for (std::size_t i = before; i < text.size(); ++i) line_feeds += text[i] == '\n';
  }
  // When the head is the whole file, the decoder is finished as the import's
  // transcoding finishes it: a dangling half character at the end (an odd
  // trailing byte of UTF-16) must be refused here too, not previewed as fine.
  auto size = file->size();
  // If the head stops short of the file's end, a character cut by the limit is no error, so the
  // decoder is not finished. The same holds when the size cannot be read.
  if (size && offset >= *size) {
    if (decode_to_string(*decoder, {}, true, text) == DecodeOutcome::Undecodable) {
      return unexpected(EncodingError::undecodable(decoder->name()));
    }
  }
  return text;
}

// Gives a path whose content is to be read as UTF-8: the original file or a converted copy in
// `temp_folder`.
EncodingResult<TranscodedCsv> transcode_to_utf8(const std::filesystem::path& csv, CsvEncoding choice,
                                               const std::filesystem::path& temp_folder,
                                               const std::atomic<bool>* cancel, std::string_view owner_name) {
  auto detection = resolve_encoding(csv, choice);
  if (!detection) return unexpected(std::move(detection).error());
  TranscodedCsv out;
  out.detection = *detection;
  // No copy is needed here, and `temporary` stays empty, so the user's own file is not deleted by
  // cleanup(). A file with a mark is copied even when it is UTF-8, to get rid of the mark.
  if (detection->encoding == CsvEncoding::Utf8 && !detection->bom) {
    out.path = csv;
    return out;
  }
  if (auto made = fs::create_directories(temp_folder); !made) return unexpected(EncodingError::io(made.error().text));
  const std::uint64_t counter = g_copy_counter.fetch_add(1);
  const std::string prefix = owner_name.empty() ? std::string(".vomar-csv-utf8-") : "." + std::string(owner_name) + ".utf8-";
  // Process id, time and counter together keep parallel imports, in one process or several, from
  // writing to the same name.
  const std::filesystem::path copy = temp_folder / (prefix + std::to_string(::getpid()) + "-" + std::to_string(now_ns()) +
                                                    "-" + std::to_string(counter) + ".tmp");
  auto source = fs::File::open_read(csv);
  if (!source) return unexpected(EncodingError::io(source.error().text));
  auto target = fs::File::create_truncate(copy);
  if (!target) return unexpected(EncodingError::temp_file(target.error().text));
  // From here on the copy exists: `out` owns it and removes it on every
  // early return.
  out.temporary = copy;
  out.path = copy;
  auto decoder = TextDecoder::open(detection->encoding);
  if (!decoder) return unexpected(EncodingError::io("no converter for " + std::string(encoding_name(detection->encoding))));
  std::string block(kEncodingProbeBytes, '\0');
  std::uint64_t offset = 0;
  bool first = true;
  for (;;) {
    // Asked once per block, so a cancel takes effect after at most the block in hand. Relaxed
    // order is enough because nothing but the flag itself is read through it.
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) {
      return unexpected(EncodingError{EncodingError::Kind::Cancelled, "import cancelled"});
    }
    auto n = source->read_at(std::as_writable_bytes(std::span(block.data(), block.size())), offset);
    std::size_t got = 0;
    if (!n) {
      // As in detection, EPIPE means the end of input: `got` stays 0 and the loop ends.
      if (n.error().code != EPIPE) return unexpected(EncodingError::io(n.error().text));
    } else {
      got = *n;
    }
    if (got == 0) break;
    offset += got;
    std::string_view piece(block.data(), got);
    if (first) {
      piece = skip_bom(piece, detection->encoding);
      first = false;
    }
    auto r = decode_block_to_file(*decoder, piece, false, *target);
    if (!r) return unexpected(EncodingError::io(r.error().text));
    if (*r == DecodeOutcome::Undecodable) return unexpected(EncodingError::undecodable(decoder->name()));
  }
  // The empty last block makes the decoder report a character that was begun but not completed.
  auto r = decode_block_to_file(*decoder, {}, true, *target);
  if (!r) return unexpected(EncodingError::io(r.error().text));
  if (*r == DecodeOutcome::Undecodable) return unexpected(EncodingError::undecodable(decoder->name()));
  target->close();
  return out;
}

}  // namespace vd::csv_importer
