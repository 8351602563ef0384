// The imports running in this process, by import id, each with its stop
// flag. A second start of the same id is refused while the first runs; the
// cancel command raises the flag, which the import reads at its check points.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vd::csv_import {

class RunningImports {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  // The new import's flag, or nullptr when the id is already running.
  Flag start(const std::string& import_id);
  void finish(const std::string& import_id);
  // Raises the flag; false when no import of that id runs.
  bool cancel(const std::string& import_id);

 private:
  std::mutex mutex_;
  std::map<std::string, Flag> running_;
};

}  // namespace vd::csv_import
