#include "csv_import/running_imports.hpp"

namespace vd::csv_import {

RunningImports::Flag RunningImports::start(const std::string& import_id) {
  std::lock_guard lock(mutex_);
  auto [it, inserted] = running_.try_emplace(import_id, std::make_shared<std::atomic<bool>>(false));
  return inserted ? it->second : nullptr;
}

void RunningImports::finish(const std::string& import_id) {
  std::lock_guard lock(mutex_);
  running_.erase(import_id);
}

bool RunningImports::cancel(const std::string& import_id) {
  std::lock_guard lock(mutex_);
  auto it = running_.find(import_id);
  if (it == running_.end()) return false;
  it->second->store(true);
  return true;
}

}  // namespace vd::csv_import
