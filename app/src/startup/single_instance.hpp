// One running application per user: the first start holds a lock file in the
// runtime folder and listens on a Unix-domain socket beside it; a later start
// finds the lock taken, passes its arguments and working folder over the
// socket and ends. Only connections from the same user are accepted.
//
// The data folder is locked as well, for the process's life, by a lock file
// inside it that names the holder's socket: a start with another runtime
// folder but the same data folder hands over to that holder, or, when it
// cannot, fails with data_folder_in_use_text. Two instances never share one
// data folder (their saves would erase each other's work).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace vd::startup {

class SingleInstance {
 public:
  // Runs on the listener thread for every later start.
  using SecondStart = std::function<void(std::vector<std::string> args, std::string cwd)>;

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // The primary's guard, or nullptr when this start was handed over to the
  // running instance (the caller then ends with exit code 0). Errors name the
  // failing step.
  static Result<std::unique_ptr<SingleInstance>, std::string> acquire(const std::filesystem::path& runtime_dir,
                                                                      std::string_view name,
                                                                      const std::vector<std::string>& args,
                                                                      const std::string& cwd, SecondStart on_second_start,
                                                                      const std::filesystem::path& data_dir = {});

 private:
  struct State;
  static Result<bool, std::string> lock_data_folder(const std::filesystem::path& data_dir, std::string_view name,
                                                    State& state);
  explicit SingleInstance(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// "the data folder <dir> is in use by another Vomardesk instance ..."
std::string data_folder_in_use_text(const std::filesystem::path& data_dir);

}  // namespace vd::startup
