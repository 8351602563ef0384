#include "chan/chan_commands.hpp"

#include <algorithm>
#include <array>
#include <thread>

#include "chan/chan_document.hpp"
#include "chan_core/analysis.hpp"
#include "chan_core/mtf.hpp"
#include "common/json_quick_reader.hpp"
#include "common/json_strict.hpp"
#include "common/parallel_parts.hpp"

namespace vd::chan {
namespace {

using nlohmann::json;

// Threads that read the bars of one request at most, and the text that
// keeps one of them busy well beyond its start (a few tenths of a
// millisecond).
constexpr unsigned kMostBarReaders = 6;
constexpr std::size_t kBytesPerBarReader = std::size_t{192} << 10;
// Each reading thread gets at least this many parts, so that one whose
// thread starts late, or is off its core a while, is not left alone at the
// end: the others take its later parts.
constexpr std::size_t kFewestPartsPerBarReader = 2;

unsigned bar_reader_threads(std::size_t bytes) {
  const unsigned most = std::max(1u, std::min(kMostBarReaders, std::thread::hardware_concurrency() / 2));
  return static_cast<unsigned>(std::clamp<std::size_t>(bytes / kBytesPerBarReader, 1, most));
}

Result<double, std::string> number_member(const json& object, std::string_view key, std::optional<double> absent) {
  const json* v = vd::json::find_member(object, key);
  if (v == nullptr) {
    if (absent) return *absent;
    return unexpected(vd::json::missing_field(key));
  }
  return vd::json::read_f64(*v);
}

Result<ChanInputBar, std::string> read_bar(const json& v) {
  if (!v.is_object()) return unexpected(vd::json::invalid_type(v, "struct ChanInputBarDto"));
  ChanInputBar bar;
  struct Field {
    std::string_view key;
    double* target;
    std::optional<double> absent;
  };
  const Field fields[] = {{"timeMs", &bar.time_ms, std::nullopt}, {"open", &bar.open, std::nullopt},
                          {"high", &bar.high, std::nullopt},      {"low", &bar.low, std::nullopt},
                          {"close", &bar.close, std::nullopt},    {"tickCount", &bar.tick_count, 0.0}};
  for (const Field& f : fields) {
    auto value = number_member(v, f.key, f.absent);
    if (!value) return unexpected(std::move(value).error());
    *f.target = *value;
  }
  return bar;
}

Result<std::vector<ChanInputBar>, std::string> read_bars(const json& v) {
  const json* bars = vd::json::find_member(v, "bars");
  if (bars == nullptr) return unexpected(vd::json::missing_field("bars"));
  if (!bars->is_array()) return unexpected(vd::json::invalid_type(*bars, "a sequence"));
  std::vector<ChanInputBar> out;
  out.reserve(bars->size());
  for (const json& item : *bars) {
    auto bar = read_bar(item);
    if (!bar) return unexpected(std::move(bar).error());
    out.push_back(*bar);
  }
  return out;
}

// settings.minBiCombinedSpan; settings, when present, must be an object.
Result<std::optional<std::uint64_t>, std::string> read_span(const json& v) {
  const json* settings = vd::json::find_member(v, "settings");
  if (settings == nullptr) return std::optional<std::uint64_t>();
  if (!settings->is_object()) return unexpected(vd::json::invalid_type(*settings, "struct ChanSettingsDto"));
  const json* span = vd::json::find_member(*settings, "minBiCombinedSpan");
  if (span == nullptr || span->is_null()) return std::optional<std::uint64_t>();
  auto value = vd::json::read_u64(*span);
  if (!value) return unexpected(std::move(value).error());
  return std::optional<std::uint64_t>(*value);
}

Result<ChanAnalyzeRequest, std::string> read_request(const json& v) {
  if (!v.is_object()) return unexpected(vd::json::invalid_type(v, "struct ChanAnalyzeRequestDto"));
  ChanAnalyzeRequest request;
  auto bars = read_bars(v);
  if (!bars) return unexpected(std::move(bars).error());
  request.bars = std::move(*bars);
  const json* timeframe = vd::json::find_member(v, "timeframe");
  if (timeframe == nullptr) return unexpected(vd::json::missing_field("timeframe"));
  auto text = vd::json::read_string(*timeframe);
  if (!text) return unexpected(std::move(text).error());
  request.timeframe = std::move(*text);
  auto span = read_span(v);
  if (!span) return unexpected(std::move(span).error());
  request.min_bi_combined_span = *span;
  return request;
}

// The page's request of tens of megabytes read straight from its text:
// building the JSON tree of its bars first cost several times the analysis.
// Only the plain form the page sends is taken (see json_quick_reader.hpp);
// anything else, every error included, is left to read_request above.
// Keys a bar or the settings may carry besides the known ones are skipped
// when their values are scalars, each at most once.
class OtherKeys {
 public:
  bool first_time(std::string_view key) {
    for (std::string_view k : seen_) {
      if (k == key) return false;
    }
    seen_.push_back(key);
    return true;
  }
  void clear() { seen_.clear(); }

 private:
  std::vector<std::string_view> seen_;
};

// A bar in the form the page writes, its six keys in their order: read
// straight, without the object reader's search among the keys (what it
// reads is what the object reader reads of the same text).
bool read_plain_bar_text(vd::json::QuickReader& in, ChanInputBar& bar) {
  static constexpr std::array<std::string_view, 6> kHeads{R"({"timeMs":)", R"(,"open":)",  R"(,"high":)",
                                                          R"(,"low":)",    R"(,"close":)", R"(,"tickCount":)"};
  double* const targets[] = {&bar.time_ms, &bar.open, &bar.high, &bar.low, &bar.close, &bar.tick_count};
  for (std::size_t i = 0; i < kHeads.size(); ++i) {
    if (!in.literal(kHeads[i]) || !in.f64(*targets[i])) return false;
  }
  return in.take('}');
}

bool read_bar_text(vd::json::QuickReader& in, ChanInputBar& bar, OtherKeys& others) {
  const char* const start = in.position();
  if (read_plain_bar_text(in, bar)) return true;
  in.move_to(start);
  static constexpr std::array<std::string_view, 6> kKeys{"timeMs", "open", "high", "low", "close", "tickCount"};
  double* const targets[] = {&bar.time_ms, &bar.open, &bar.high, &bar.low, &bar.close, &bar.tick_count};
  bar.tick_count = 0;
  others.clear();
  const auto seen = in.object(kKeys, [&](std::size_t i) { return in.f64(*targets[i]); },
                              [&](std::string_view key) { return others.first_time(key) && in.skip_scalar(); });
  return seen && vd::json::has_all(*seen, 0b11111);
}

// The elements of a bars array from `begin` on: up to the element that starts
// at `next`, or with no next part to the array's end past its ']'. Where the
// reading stopped, or nullptr when the text from `begin` does not read as
// plain bars ending there.
const char* read_bars_part(const char* begin, const char* text_end, const char* next,
                           std::vector<ChanInputBar>& out) {
  vd::json::QuickReader in(std::string_view(begin, static_cast<std::size_t>(text_end - begin)));
  out.reserve(static_cast<std::size_t>((next != nullptr ? next : text_end) - begin) / 100 + 1);
  OtherKeys others;
  for (;;) {
    ChanInputBar bar;
    if (!read_bar_text(in, bar, others)) return nullptr;
    out.push_back(bar);
    if (!in.take(',')) break;
    if (next != nullptr) {
      in.space();
      if (in.position() == next) return next;
      if (in.position() > next) return nullptr;
    }
  }
  if (next != nullptr || !in.take(']')) return nullptr;
  return in.position();
}

// The request's bars array. A large one is cut into parts at element starts
// found by their text (`},{"`), each part read on its own thread and the
// parts joined in order. A cut is trusted only when the part before it ends
// exactly there: the first part starts at the first element, so by induction
// every part starts at a true element, and the parts read exactly what one
// reading in order reads. A cut that lands anywhere else (inside a string,
// past the array) sends the whole array to the reading in order.
bool read_bars_array(vd::json::QuickReader& in, std::vector<ChanInputBar>& bars, const ChanBarsReading& how) {
  const char* const start = in.position();
  const auto in_order = [&] {
    in.move_to(start);
    OtherKeys others;
    return in.array([&] {
      ChanInputBar bar;
      if (!read_bar_text(in, bar, others)) return false;
      bars.push_back(bar);
      return true;
    });
  };
  if (in.remaining() < how.parallel_from_bytes || !in.take('[') || in.peek(']')) return in_order();
  const char* const first = in.position();
  const char* const end = first + in.remaining();
  const std::string_view rest(first, in.remaining());
  const unsigned threads = how.threads != 0 ? how.threads : bar_reader_threads(rest.size());
  const std::size_t part_bytes =
      std::max<std::size_t>(std::min(how.part_bytes, rest.size() / (threads * kFewestPartsPerBarReader)), 1);
  std::vector<const char*> starts{first};
  for (std::size_t cut = part_bytes; cut < rest.size(); cut += part_bytes) {
    const std::size_t at = rest.find(R"(},{")", cut);
    if (at == std::string_view::npos) break;
    if (first + at + 2 > starts.back()) starts.push_back(first + at + 2);
  }
  if (starts.size() < 2) return in_order();
  std::vector<std::vector<ChanInputBar>> parts(starts.size());
  std::vector<const char*> ends(starts.size());
  run_each(starts.size(), threads, [&](std::size_t i) {
    ends[i] = read_bars_part(starts[i], end, i + 1 < starts.size() ? starts[i + 1] : nullptr, parts[i]);
  });
  if (std::find(ends.begin(), ends.end(), nullptr) != ends.end()) return in_order();
  std::size_t count = bars.size();
  for (const auto& part : parts) count += part.size();
  bars.reserve(count);
  for (const auto& part : parts) bars.insert(bars.end(), part.begin(), part.end());
  in.move_to(ends.back());
  return true;
}

}  // namespace

std::optional<ChanAnalyzeRequest> read_chan_request_payload_quick(std::string_view payload, std::string_view key) {
  return read_chan_request_payload_quick(payload, key, ChanBarsReading{});
}

std::optional<ChanAnalyzeRequest> read_chan_request_payload_quick(std::string_view payload, std::string_view key,
                                                                  const ChanBarsReading& how) {
  vd::json::QuickReader in(payload);
  ChanAnalyzeRequest request;
  std::string_view k;
  if (!in.take('{') || !in.string(k) || k != key || !in.take(':')) return std::nullopt;
  // A request of plain bars is about 110 bytes of text per bar.
  request.bars.reserve(std::min<std::size_t>(in.remaining() / 100, kMaxChanBars + 1));
  static constexpr std::array<std::string_view, 3> kKeys{"timeframe", "bars", "settings"};
  const auto seen = in.object(kKeys, [&](std::size_t i) {
    switch (i) {
      case 0: return in.string(request.timeframe);
      case 1:
        return read_bars_array(in, request.bars, how);
      default: {
        OtherKeys setting_keys;
        static constexpr std::array<std::string_view, 1> kSettings{"minBiCombinedSpan"};
        return in.object(kSettings, [&](std::size_t) {
          if (in.null()) return true;
          std::uint64_t span = 0;
          if (!in.u64(span)) return false;
          request.min_bi_combined_span = span;
          return true;
        }, [&](std::string_view other) { return setting_keys.first_time(other) && in.skip_scalar(); }).has_value();
      }
    }
  }, [](std::string_view) { return false; });
  if (!seen || !vd::json::has_all(*seen, 0b011) || !in.take('}') || !in.at_end()) return std::nullopt;
  return request;
}

Result<ChanAnalyzeRequest, std::string> read_chan_request_payload(std::string_view payload, std::string_view key) {
  auto root = vd::json::parse_strict(payload);
  if (!root) return unexpected(root.error().display());
  const json* v = vd::json::find_member(*root, key);
  if (v == nullptr) return unexpected(vd::json::missing_field(key));
  return read_request(*v);
}

namespace {

Result<chan_core::TimeframeSpec, std::string> read_timeframe_spec(const json& v) {
  if (!v.is_object()) return unexpected(vd::json::invalid_type(v, "struct TimeframeSpec"));
  chan_core::TimeframeSpec spec;
  const json* id = vd::json::find_member(v, "id");
  if (id == nullptr) return unexpected(vd::json::missing_field("id"));
  auto text = vd::json::read_string(*id);
  if (!text) return unexpected(std::move(text).error());
  spec.id = std::move(*text);
  const json* duration = vd::json::find_member(v, "durationMs");
  if (duration == nullptr) return unexpected(vd::json::missing_field("durationMs"));
  auto ms = vd::json::read_i64(*duration);
  if (!ms) return unexpected(std::move(ms).error());
  spec.duration_ms = *ms;
  return spec;
}

Result<ChanMtfAnalyzeRequest, std::string> read_mtf_request(const json& v) {
  if (!v.is_object()) return unexpected(vd::json::invalid_type(v, "struct ChanMtfAnalyzeRequestDto"));
  ChanMtfAnalyzeRequest request;
  auto bars = read_bars(v);
  if (!bars) return unexpected(std::move(bars).error());
  request.bars = std::move(*bars);
  const json* base = vd::json::find_member(v, "baseTimeframe");
  if (base == nullptr) return unexpected(vd::json::missing_field("baseTimeframe"));
  auto base_spec = read_timeframe_spec(*base);
  if (!base_spec) return unexpected(std::move(base_spec).error());
  request.base_timeframe = std::move(*base_spec);
  if (const json* higher = vd::json::find_member(v, "higherTimeframes")) {
    if (!higher->is_array()) return unexpected(vd::json::invalid_type(*higher, "a sequence"));
    for (const json& item : *higher) {
      auto spec = read_timeframe_spec(item);
      if (!spec) return unexpected(std::move(spec).error());
      request.higher_timeframes.push_back(std::move(*spec));
    }
  }
  auto span = read_span(v);
  if (!span) return unexpected(std::move(span).error());
  request.min_bi_combined_span = *span;
  return request;
}

// The answer's text is moved into the reply: at 100,000 bars it is 50 MB.
dispatch::Reply answer(Result<std::string, ChanCommandError> outcome) {
  if (!outcome) return dispatch::Reply::error_record(outcome.error().to_json());
  return dispatch::Reply::json(std::move(*outcome));
}

}  // namespace

namespace {

// The checks in their order and the analysis, whose document (its head and
// parts, to be written while `done` runs) is handed to `done`; the analysis
// and the engine's bars are freed only after that (at 200,000 bars freeing
// them takes milliseconds the page need not wait for).
template <class Done>
void run_chan(const ChanAnalyzeRequest& request, chan_core::ChanGeneration generation, Done&& done) {
  auto timeframe = chan_timeframe(request.timeframe);
  if (!timeframe) return done(unexpected(std::move(timeframe).error()));
  auto raw = to_raw_bars(request.bars);
  if (!raw) return done(unexpected(std::move(raw).error()));
  auto analysis =
      chan_core::analyze(*raw, request.min_bi_combined_span.value_or(kDefaultMinBiCombinedSpan), generation);
  if (!analysis) {
    const char* code = generation == chan_core::ChanGeneration::V1 ? "CHAN.ANALYSIS_FAILED" : "CHAN.V2_ANALYSIS_FAILED";
    return done(unexpected(ChanCommandError{code, std::move(analysis).error().text}));
  }
  done(chan_analyze_response_parts(*timeframe, *analysis));
}

using ChanDocument = Result<ChanDocumentParts, ChanCommandError>;

}  // namespace

Result<std::string, ChanCommandError> compute_chan(const ChanAnalyzeRequest& request,
                                                   chan_core::ChanGeneration generation) {
  std::optional<Result<std::string, ChanCommandError>> out;
  run_chan(request, generation, [&out](ChanDocument r) {
    if (!r) {
      out = unexpected(std::move(r).error());
    } else {
      out = write_parts_joined(std::move(r->head), r->parts, r->threads);
    }
  });
  return std::move(*out);
}

Result<std::string, ChanCommandError> compute_chan_mtf(const ChanMtfAnalyzeRequest& request,
                                                       chan_core::ChanGeneration generation) {
  auto raw = to_raw_bars(request.bars);
  if (!raw) return unexpected(std::move(raw).error());
  auto analysis = chan_core::mtf::analyze_mtf(*raw, request.base_timeframe, request.higher_timeframes,
                                              request.min_bi_combined_span.value_or(kDefaultMinBiCombinedSpan),
                                              generation);
  if (!analysis) {
    const char* code =
        generation == chan_core::ChanGeneration::V1 ? "CHAN.MTF_ANALYSIS_FAILED" : "CHAN.V2_MTF_ANALYSIS_FAILED";
    return unexpected(ChanCommandError{code, std::move(analysis).error().text});
  }
  return chan_mtf_analyze_response_json(*analysis);
}

Status attach_chan_commands(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type<ChanAnalyzeRequest>("ChanAnalyzeRequestDto", &read_request));
  VD_TRY(d.define_text_reader<ChanAnalyzeRequest>("ChanAnalyzeRequestDto", &read_chan_request_payload_quick));
  VD_TRY(d.define_type<ChanMtfAnalyzeRequest>("ChanMtfAnalyzeRequestDto", &read_mtf_request));
  struct Command {
    std::string_view name;
    chan_core::ChanGeneration generation;
  };
  for (const Command c : {Command{"jvr_compute_chan_v1", chan_core::ChanGeneration::V1},
                          Command{"jvr_compute_chan_v2", chan_core::ChanGeneration::V2},
                          Command{"jvr_compute_chan_v2_dev", chan_core::ChanGeneration::V2}}) {
    // Answered before the analysis, and then the request, are freed.
    VD_TRY(d.attach_deferred(c.name, [generation = c.generation](dispatch::Args args, dispatch::States,
                                                                  dispatch::Responder& responder) {
      run_chan(args.get<ChanAnalyzeRequest>("request"), generation, [&responder](ChanDocument r) {
        if (!r) return responder.send(dispatch::Reply::error_record(r.error().to_json()));
        responder.send_parts(std::move(r->head), r->parts, r->threads);
      });
    }));
  }
  for (const Command c : {Command{"jvr_compute_chan_v1_mtf", chan_core::ChanGeneration::V1},
                          Command{"jvr_compute_chan_v2_mtf", chan_core::ChanGeneration::V2},
                          Command{"jvr_compute_chan_v2_dev_mtf", chan_core::ChanGeneration::V2}}) {
    VD_TRY(d.attach(c.name, [generation = c.generation](const dispatch::Args& args, const dispatch::States&) {
      return answer(compute_chan_mtf(args.get<ChanMtfAnalyzeRequest>("request"), generation));
    }));
  }
  return {};
}

}  // namespace vd::chan
