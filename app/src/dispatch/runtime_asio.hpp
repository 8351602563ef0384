// The Asio context of the shared pool, for code that needs timers, strands or
// its own posting. Include only from .cpp files (Asio is heavy to compile).
#pragma once

#include <boost/asio/io_context.hpp>

#include "dispatch/runtime.hpp"

namespace vd::dispatch {

boost::asio::io_context& pool_context(CommandRuntime& runtime);

}  // namespace vd::dispatch
