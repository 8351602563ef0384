#include "chan/chan_commands.hpp"

#include "chan/chan_document.hpp"
#include "chan_core/analysis.hpp"
#include "common/json_strict.hpp"

namespace vd::chan {
namespace {

using nlohmann::json;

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

Result<ChanAnalyzeRequest, std::string> read_request(const json& v) {
  if (!v.is_object()) return unexpected(vd::json::invalid_type(v, "struct ChanAnalyzeRequestDto"));
  ChanAnalyzeRequest request;
  const json* bars = vd::json::find_member(v, "bars");
  if (bars == nullptr) return unexpected(vd::json::missing_field("bars"));
  if (!bars->is_array()) return unexpected(vd::json::invalid_type(*bars, "a sequence"));
  request.bars.reserve(bars->size());
  for (const json& item : *bars) {
    auto bar = read_bar(item);
    if (!bar) return unexpected(std::move(bar).error());
    request.bars.push_back(*bar);
  }
  const json* timeframe = vd::json::find_member(v, "timeframe");
  if (timeframe == nullptr) return unexpected(vd::json::missing_field("timeframe"));
  auto text = vd::json::read_string(*timeframe);
  if (!text) return unexpected(std::move(text).error());
  request.timeframe = std::move(*text);
  if (const json* settings = vd::json::find_member(v, "settings")) {
    if (!settings->is_object()) return unexpected(vd::json::invalid_type(*settings, "struct ChanSettingsDto"));
    const json* span = vd::json::find_member(*settings, "minBiCombinedSpan");
    if (span != nullptr && !span->is_null()) {
      auto value = vd::json::read_u64(*span);
      if (!value) return unexpected(std::move(value).error());
      request.min_bi_combined_span = *value;
    }
  }
  return request;
}

dispatch::Reply answer(const Result<std::string, ChanCommandError>& outcome) {
  if (!outcome) return dispatch::Reply::error_record(outcome.error().to_json());
  return dispatch::Reply::json(*outcome);
}

}  // namespace

Result<std::string, ChanCommandError> compute_chan(const ChanAnalyzeRequest& request,
                                                   chan_core::ChanGeneration generation) {
  auto timeframe = chan_timeframe(request.timeframe);
  if (!timeframe) return unexpected(std::move(timeframe).error());
  auto raw = to_raw_bars(request.bars);
  if (!raw) return unexpected(std::move(raw).error());
  auto analysis =
      chan_core::analyze(*raw, request.min_bi_combined_span.value_or(kDefaultMinBiCombinedSpan), generation);
  if (!analysis) {
    const char* code = generation == chan_core::ChanGeneration::V1 ? "CHAN.ANALYSIS_FAILED" : "CHAN.V2_ANALYSIS_FAILED";
    return unexpected(ChanCommandError{code, std::move(analysis).error().text});
  }
  return chan_analyze_response_json(*timeframe, *analysis);
}

Status attach_chan_commands(dispatch::Dispatcher& d) {
  VD_TRY(d.define_type<ChanAnalyzeRequest>("ChanAnalyzeRequestDto", &read_request));
  struct Command {
    std::string_view name;
    chan_core::ChanGeneration generation;
  };
  for (const Command c : {Command{"jvr_compute_chan_v1", chan_core::ChanGeneration::V1},
                          Command{"jvr_compute_chan_v2", chan_core::ChanGeneration::V2},
                          Command{"jvr_compute_chan_v2_dev", chan_core::ChanGeneration::V2}}) {
    VD_TRY(d.attach(c.name, [generation = c.generation](const dispatch::Args& args, const dispatch::States&) {
      return answer(compute_chan(args.get<ChanAnalyzeRequest>("request"), generation));
    }));
  }
  return {};
}

}  // namespace vd::chan
