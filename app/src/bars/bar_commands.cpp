#include "bars/bar_commands.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <vector>

#include "broker_core/snapshot.hpp"
#include "common/float_text.hpp"
#include "common/parallel_parts.hpp"
#include "dispatch/command_table.hpp"
#include "replay/engine.hpp"
#include "tick_bin/bar_warmup.hpp"

namespace vd::bars {

namespace {

char* put(char* out, std::string_view text) { return std::copy(text.begin(), text.end(), out); }

// The longest text write_json_number gives ("-0.000012345678901234567",
// "-1.2345678901234567e-300") and the room it may scribble in.
constexpr std::size_t kLongestNumber = 24;
static_assert(kMaxJsonNumberChars >= 32, "a repeated price is copied in one 32-byte run");

// Keys, five numbers and a count per bar.
constexpr std::size_t kBarRoom = std::string_view("{\"timeMs\":,\"open\":,\"high\":,\"low\":,\"close\":,\"tickCount\":},").size() +
                                 5 * kLongestNumber + 10;

// The text of a price written earlier in the same bar, again: its bytes are
// loaded in full before any is stored, since the earlier text may lie less
// than 32 bytes before out. Room follows both texts (a number's room).
char* repeat(char* out, const char* text, const char* text_end) {
  char run[32];
  std::memcpy(run, text, sizeof run);
  std::memcpy(out, run, sizeof run);
  return out + (text_end - text);
}

struct Prices {
  double price[4];  // open, high, low, close
};

template <class BarType>
Prices prices_of(const BarType& b) {
  return {{b.open, b.high, b.low, b.close}};
}

char* write_time(char* out, const wave_global::SessionBar& b) { return write_json_number(out, b.time_ms); }

// As ns_to_ms turns it into milliseconds; a whole millisecond (every bar
// start but the odd one) is written without the double.
char* write_time(char* out, const tickbin::Bar& b) {
  const std::int64_t ms = b.start_ns / 1'000'000;
  if (ms * 1'000'000 == b.start_ns) return write_json_whole_number(out, ms);
  return write_json_number(out, broker::ns_to_ms(b.start_ns));
}

// The texts of a bar's prices written so far.
struct PriceTexts {
  std::uint64_t bits[4];
  const char* text[4];
  const char* text_end[4];
};

// Price K of a bar (open, high, low, close) with its key. High and low often
// equal open or close, and a bar of one tick has four equal prices: a price
// already written for the bar (the same double, bit for bit, so 0.0 and -0.0
// stay apart) is copied instead of converted again. A template, so that each
// key is copied with a fixed size.
template <int K>
[[gnu::always_inline]] inline char* write_price(char* p, const Prices& b, PriceTexts& t) {
  static constexpr std::string_view kKeys[4] = {",\"open\":", ",\"high\":", ",\"low\":", ",\"close\":"};
  p = put(p, kKeys[K]);
  t.bits[K] = std::bit_cast<std::uint64_t>(b.price[K]);
  t.text[K] = p;
  int same = -1;
  for (int j = 0; j < K && same < 0; ++j) {
    if (t.bits[j] == t.bits[K]) same = j;
  }
  p = same < 0 ? write_json_number(p, b.price[K]) : repeat(p, t.text[same], t.text_end[same]);
  t.text_end[K] = p;
  return p;
}

// The bars' texts, each after a comma but the first when `first` holds;
// returns the end. Room: kBarRoom a bar, then a number's room.
template <class BarType>
char* write_bar_texts(char* p, std::span<const BarType> bars, bool first) {
  for (std::size_t i = 0; i < bars.size(); ++i) {
    const Prices b = prices_of(bars[i]);
    if (i > 0 || !first) *p++ = ',';
    p = write_time(put(p, "{\"timeMs\":"), bars[i]);
    PriceTexts t;
    p = write_price<0>(p, b, t);
    p = write_price<1>(p, b, t);
    p = write_price<2>(p, b, t);
    p = write_price<3>(p, b, t);
    p = put(p, ",\"tickCount\":");
    p = std::to_chars(p, p + 10, bars[i].tick_count).ptr;
    *p++ = '}';
  }
  return p;
}

// Bars a helper thread takes at least: for fewer the threads' start and the
// process-wide cost of their memory (page faults, mappings dropped on every
// processor they ran on) outweigh the writing (measured on 5,000 bars).
constexpr std::size_t kBarsPerPart = 4096;
constexpr std::size_t kMostParts = 4;

// Each bar's text depends on that bar alone, so a long reply is written in
// a few runs of bars at once, each into its own room of the buffer, and the
// runs are then moved together: the same text as one run gives. The bars'
// texts follow `out` (the reply's opening and the texts of bars before
// them, when `first` is false), then the reply closes.
template <class BarType>
std::string write_bars(std::span<const BarType> bars, std::string out = "[", bool first = true) {
  const std::size_t parts = std::clamp<std::size_t>(bars.size() / kBarsPerPart, 1, kMostParts);
  const std::size_t part_room = (bars.size() / parts + 1) * kBarRoom + kMaxJsonNumberChars;
  const std::size_t head = out.size();
  out.resize(head + parts * part_room + 1);
  char* const body = out.data() + head;
  std::vector<char*> ends(parts);
  const auto run = [&](std::size_t k) {
    const std::size_t from = bars.size() * k / parts;
    const std::size_t to = bars.size() * (k + 1) / parts;
    ends[k] = write_bar_texts(body + k * part_room, bars.subspan(from, to - from), first && k == 0);
  };
  if (parts == 1) {
    run(0);
  } else {
    run_each(parts, static_cast<unsigned>(parts), run);
  }
  char* p = ends[0];
  for (std::size_t k = 1; k < parts; ++k) {
    const char* from = body + k * part_room;
    const auto n = static_cast<std::size_t>(ends[k] - from);
    std::memmove(p, from, n);
    p += n;
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
  return out;
}

// The reply's text of the bars a long pass over ticks hands over as it
// goes, written as each run comes by the thread making the pass: the runs
// come between its waits for the disk, and writing them there costs less
// than a thread of its own to start, hand them to and wait for. When the
// pass ends, only the bars after the last run it handed over are left to
// write.
class RunWriter {
 public:
  void add(std::span<const tickbin::Bar> run) {
    if (failed_) return;
    try {
      const std::size_t room = run.size() * kBarRoom + kMaxJsonNumberChars;
      const std::size_t head = text_.size();
      text_.resize(head + room);
      char* end = write_bar_texts(text_.data() + head, run, handed_ == 0);
      text_.resize(static_cast<std::size_t>(end - text_.data()));
      handed_ += run.size();
    } catch (const std::bad_alloc&) {
      failed_ = true;  // the whole reply is written again at the end
    }
  }

  // The reply of `bars`, whose first bars are the runs handed over.
  std::string finish(std::span<const tickbin::Bar> bars) {
    if (failed_ || handed_ == 0 || handed_ > bars.size()) return write_bars(bars);
    return write_bars(bars.subspan(handed_), std::move(text_), false);
  }

 private:
  std::string text_ = "[";
  std::size_t handed_ = 0;
  bool failed_ = false;
};

}  // namespace

std::string bars_json(std::span<const wave_global::SessionBar> bars) { return write_bars(bars); }

std::string bars_json(std::span<const tickbin::Bar> bars) { return write_bars(bars); }

Status attach_bar_commands(dispatch::Dispatcher& d) {
  return d.attach_deferred("jvr_get_bars", [](dispatch::Args args, dispatch::States states,
                                                dispatch::Responder& responder) {
    const auto& engine = states.get<replay::ReplayEngine>(dispatch::kEngineState);
    const std::uint64_t id = args.uint("projectId");
    // Written straight from the stored bars, times turned into milliseconds
    // as load_bars does.
    RunWriter writer;
    tickbin::BarQueryOptions options;
    options.on_bars = [&writer](std::span<const tickbin::Bar> run) { writer.add(run); };
    // The warm-up waiting for this file's first reply is let go once the
    // reply is out: woken earlier, it can take the replying thread's core.
    options.release_warmup = false;
    auto bars = wave_global::load_session_bars(engine, id, args.str("granularity"), args.opt_num("startMs"),
                                               args.opt_num("endMs"), options);
    if (!bars) return responder.send(dispatch::Reply::error(bars.error().display()));
    responder.send(dispatch::Reply::json(writer.finish(*bars)));
    if (auto handles = engine.bar_handles(id)) tickbin::release_bar_cache_warmup(handles->path);
  });
}

}  // namespace vd::bars
