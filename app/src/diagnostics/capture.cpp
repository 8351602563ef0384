#include "diagnostics/capture.hpp"

#include <mutex>

#include "common/time.hpp"
#include "diagnostics/redact.hpp"

namespace vd::diagnostics {
namespace {

// A fixed-capacity list that drops its oldest entry when full.
template <class T>
class BoundedHistory {
 public:
  explicit BoundedHistory(std::size_t capacity) : capacity_(capacity) { items_.reserve(capacity); }

  void push(T item) {
    if (items_.size() < capacity_) {
      items_.push_back(std::move(item));
    } else {
      items_[head_] = std::move(item);
      head_ = (head_ + 1) % capacity_;
    }
  }

  std::vector<T> snapshot() const {
    std::vector<T> out;
    out.reserve(items_.size());
    for (std::size_t i = 0; i < items_.size(); ++i) out.push_back(items_[(head_ + i) % items_.size()]);
    return out;
  }

  std::size_t size() const { return items_.size(); }

 private:
  std::size_t capacity_;
  std::size_t head_ = 0;  // oldest entry once full
  std::vector<T> items_;
};

constexpr std::string_view kTruncatedMarker = "…[truncated]";

}  // namespace

struct DiagnosticsStore::Lists {
  mutable std::mutex logs_mutex;
  BoundedHistory<DiagnosticLogEntry> logs{kMaxRecentLogs};
  mutable std::mutex errors_mutex;
  BoundedHistory<DiagnosticErrorEntry> errors{kMaxRecentErrors};
};

DiagnosticsStore::DiagnosticsStore() : lists_(std::make_unique<Lists>()) {}
DiagnosticsStore::~DiagnosticsStore() = default;

std::uint64_t DiagnosticsStore::add_log(log::Level level, std::string_view target, std::string redacted_message) {
  DiagnosticLogEntry entry{0, std::string(log::level_name(level)), std::string(target), std::move(redacted_message)};
  std::lock_guard lock(lists_->logs_mutex);
  // The time is read under the mutex so that the list stays in time order.
  entry.at_ms = now_ms();
  const std::uint64_t at = entry.at_ms;
  lists_->logs.push(std::move(entry));
  return at;
}

void DiagnosticsStore::add_error(std::string_view context, std::string_view message) {
  add_redacted_error(context, redact_diagnostic_text(message));
}

void DiagnosticsStore::add_redacted_error(std::string_view context, std::string redacted_message) {
  // The entry is built before the mutex is taken: nothing that may throw runs
  // under it, because a crash hook recording from the same thread would wait
  // for itself.
  DiagnosticErrorEntry entry{0, std::string(context), std::move(redacted_message)};
  std::lock_guard lock(lists_->errors_mutex);
  entry.at_ms = now_ms();
  lists_->errors.push(std::move(entry));
}

std::vector<DiagnosticLogEntry> DiagnosticsStore::recent_logs() const {
  std::lock_guard lock(lists_->logs_mutex);
  return lists_->logs.snapshot();
}

std::vector<DiagnosticErrorEntry> DiagnosticsStore::recent_errors() const {
  std::lock_guard lock(lists_->errors_mutex);
  return lists_->errors.snapshot();
}

std::size_t DiagnosticsStore::recent_error_count() const {
  std::lock_guard lock(lists_->errors_mutex);
  return lists_->errors.size();
}

DiagnosticsStore& process_diagnostics() {
  static DiagnosticsStore* store = new DiagnosticsStore();  // lives until the process ends, also during exit
  return *store;
}

void record_diagnostic_event(std::string_view context, std::string_view message) {
  process_diagnostics().add_error(context, message);
}

void record_page_diagnostic_event(std::string_view context, std::string_view message) {
  // Cap before redacting too, so a huge report costs little work.
  const std::string capped_context = cap_text(redact_diagnostic_text(cap_text(context, 4 * kMaxPageContextBytes)),
                                              kMaxPageContextBytes);
  const std::string capped_message = cap_text(message, 4 * kMaxPageMessageBytes);
  process_diagnostics().add_redacted_error(capped_context,
                                           cap_text(redact_diagnostic_text(capped_message), kMaxPageMessageBytes));
}

std::vector<DiagnosticLogEntry> recent_diagnostic_logs() { return process_diagnostics().recent_logs(); }
std::vector<DiagnosticErrorEntry> recent_diagnostic_errors() { return process_diagnostics().recent_errors(); }
std::size_t recent_diagnostic_error_count() { return process_diagnostics().recent_error_count(); }

std::string cap_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  const std::size_t room = max_bytes > kTruncatedMarker.size() ? max_bytes - kTruncatedMarker.size() : 0;
  std::size_t cut = room;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
  std::string out(text.substr(0, cut));
  if (room > 0) out.append(kTruncatedMarker);
  return out;
}

}  // namespace vd::diagnostics
