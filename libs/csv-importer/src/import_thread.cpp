#include "import_thread.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace vd::csv_importer::v4_import::detail {

void lower_thread_priority() {
  // Once per thread: a pipeline worker runs many segment bodies and must not
  // sink further with each.
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (errno == 0 && current < 19) (void)::setpriority(PRIO_PROCESS, tid, current + 1);
}

}  // namespace vd::csv_importer::v4_import::detail
