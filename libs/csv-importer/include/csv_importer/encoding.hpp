// Encodings of CSV input and the transcoding to UTF-8.
//
// detect_encoding guesses from the first 64 KiB (byte-order marks, the zero
// bytes of UTF-16, strict UTF-8, then GB18030/GBK) with a confidence figure.
// transcode_to_utf8 writes a temporary UTF-8 copy of any file that is not
// already plain UTF-8, so every later stage reads UTF-8 only; the copy is
// owned by the returned TranscodedCsv and never outlives a failure or a
// cancel. Decoding never substitutes: a malformed byte stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fs.hpp"
#include "common/result.hpp"
#include "csv_importer/import_error.hpp"

namespace vd::csv_importer {

enum class CsvEncoding : std::uint8_t {
  Auto = 0,
  Utf8 = 1,
  Utf16Le = 2,
  Utf16Be = 3,
  Gbk = 4,
  Gb18030 = 5,
  Unsupported = 6,
};

// "UTF-8", "UTF-16LE", "UTF-16BE", "GBK", "gb18030" (the decoders' names).
std::string_view encoding_name(CsvEncoding e);

// Trimmed, ASCII lower case, "_" and " " read as "-": "auto"/"detect",
// "utf8"/"utf-8", "utf16le"/"utf-16le", "utf16be"/"utf-16be", "gbk"/"cp936",
// "gb18030"; anything else is Unsupported.
CsvEncoding parse_encoding_choice(std::string_view option);

struct EncodingError {
  enum class Kind { Io, NoCandidate, Undecodable, TempFile, Cancelled };
  Kind kind = Kind::Io;
  std::string text;  // the message shown after "csv encoding: "

  static EncodingError io(std::string_view system_error);
  static EncodingError no_candidate();
  static EncodingError undecodable(std::string_view decoder_name);
  static EncodingError temp_file(std::string_view system_error);
  // Encoding, or Cancelled for a cancelled transcoding.
  ImportError to_import_error() const;
};

template <class T>
using EncodingResult = Result<T, EncodingError>;

struct EncodingDetection {
  std::vector<CsvEncoding> candidates;  // most likely first
  bool bom = false;
  bool ambiguous = false;
  CsvEncoding encoding = CsvEncoding::Utf8;  // candidates.front()
  std::uint8_t confidence = 0;              // 0..100
  friend bool operator==(const EncodingDetection&, const EncodingDetection&) = default;
};

inline constexpr std::size_t kEncodingProbeBytes = 64 * 1024;

// The detection over a sample that is the first bytes of a file.
EncodingDetection detect_encoding_of(std::string_view sample, bool* no_candidate);
EncodingResult<EncodingDetection> detect_encoding(const std::filesystem::path& path);
// Detection for Auto, else the forced choice (1..5) with the detected
// confidence when detection agrees and 100 when it does not.
EncodingResult<EncodingDetection> resolve_encoding(const std::filesystem::path& path, CsvEncoding choice);

// A streaming decoder to UTF-8 without replacement characters. A sequence
// cut at the end of a non-final block waits inside it for the next block.
class TextDecoder {
 public:
  static std::optional<TextDecoder> open(CsvEncoding encoding);
  TextDecoder(TextDecoder&&) noexcept;
  TextDecoder& operator=(TextDecoder&&) noexcept;
  ~TextDecoder();

  std::string_view name() const { return encoding_name(encoding_); }
  CsvEncoding encoding() const { return encoding_; }

  // Feeds `input`; every produced piece (at most 256 KiB) goes to `emit`,
  // which returns false to stop. Returns false on a malformed sequence (or a
  // leftover at `last`); `emit_failed` tells the two stops apart.
  template <class Emit>
  bool decode(std::string_view input, bool last, Emit&& emit, bool& emit_failed);

 private:
  explicit TextDecoder(CsvEncoding e, void* cd) : encoding_(e), cd_(cd) {}
  // One iconv step: converts as much of [in, in+len) as fits in `out`.
  enum class Step { Done, Full, Incomplete, Malformed };
  Step step(const char*& in, std::size_t& len, char* out, std::size_t& out_left);

  CsvEncoding encoding_ = CsvEncoding::Utf8;
  void* cd_ = nullptr;
  std::string pending_;                 // a cut sequence from the last block
  std::unique_ptr<char[]> out_;         // 256 KiB
};

inline constexpr std::size_t kDecodeOutputBytes = 256 * 1024;

enum class DecodeOutcome { Complete, Undecodable };

// Appends the decoded text of `input` to `out`.
DecodeOutcome decode_to_string(TextDecoder& decoder, std::string_view input, bool last, std::string& out);
// Writes the decoded text of `input` to `out`; a write error is returned.
fs::IoResult<DecodeOutcome> decode_block_to_file(TextDecoder& decoder, std::string_view input, bool last,
                                                 fs::File& out);

// The file the later stages read: the source itself, or a temporary UTF-8
// copy that this object owns and deletes on cleanup() or destruction.
class TranscodedCsv {
 public:
  TranscodedCsv() = default;
  TranscodedCsv(TranscodedCsv&& other) noexcept;
  TranscodedCsv& operator=(TranscodedCsv&& other) noexcept;
  TranscodedCsv(const TranscodedCsv&) = delete;
  TranscodedCsv& operator=(const TranscodedCsv&) = delete;
  ~TranscodedCsv() { cleanup(); }

  std::filesystem::path path;                       // what to read
  EncodingDetection detection;
  std::optional<std::filesystem::path> temporary;  // the copy, when one was made

  // Deletes the copy once; later calls do nothing; failures are ignored.
  void cleanup();
};

// Writes the copy into `temp_folder` (created when missing) as
// ".vomar-csv-utf8-{pid}-{ns}-{counter}.tmp", or, given the file name of the
// output the copy is read for, as ".{owner_name}.utf8-{pid}-{ns}-{counter}.tmp":
// a temporary sibling of that output, so that a copy which a crash left
// behind is found and removed with the output's other leftovers. A set
// `cancel` flag, read between blocks, stops it with Cancelled; every failure
// removes the copy.
EncodingResult<TranscodedCsv> transcode_to_utf8(const std::filesystem::path& csv, CsvEncoding choice,
                                               const std::filesystem::path& temp_folder,
                                               const std::atomic<bool>* cancel = nullptr,
                                               std::string_view owner_name = {});

// The decoded head of a file for a preview: pieces of at most 64 KiB, a
// mark of the resolved encoding skipped at the start, strict decoding,
// stopping at `max_bytes` read or once the text holds `min_line_feeds` line
// feeds. The text may end inside a line.
EncodingResult<std::string> read_decoded_head(const std::filesystem::path& path, const EncodingDetection& detection,
                                              std::uint64_t max_bytes = 4 * 1024 * 1024,
                                              std::size_t min_line_feeds = 64);

// ---- the decoding loop --------------------------------------------------------

template <class Emit>
bool TextDecoder::decode(std::string_view input, bool last, Emit&& emit, bool& emit_failed) {
  emit_failed = false;
  std::string joined;
  if (!pending_.empty()) {
    joined.reserve(pending_.size() + input.size());
    joined.append(pending_).append(input);
    pending_.clear();
    input = joined;
  }
  const char* in = input.data();
  std::size_t left = input.size();
  for (;;) {
    std::size_t out_left = kDecodeOutputBytes;
    const Step s = step(in, left, out_.get(), out_left);
    const std::size_t produced = kDecodeOutputBytes - out_left;
    if (produced > 0 && !emit(std::string_view(out_.get(), produced))) {
      emit_failed = true;
      return false;
    }
    switch (s) {
      case Step::Full: continue;
      case Step::Done: return true;
      case Step::Malformed: return false;
      case Step::Incomplete:
        if (last) return false;
        pending_.assign(in, left);
        return true;
    }
  }
}

}  // namespace vd::csv_importer
