#include "import_thread.hpp"

#include "csv_importer/segment_parser.hpp"

namespace vd::csv_importer::v4_import::detail {

void lower_thread_priority() {
  // Once per thread: a pipeline worker runs many segment bodies and must not
  // sink further with each.
  thread_local bool lowered = false;
  if (lowered) return;
  lowered = true;
  lower_current_thread_priority();
}

}  // namespace vd::csv_importer::v4_import::detail
