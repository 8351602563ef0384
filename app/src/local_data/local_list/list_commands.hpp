// The list commands of the project view, the local data view and the first
// screen: jvr_list_project_files, jvr_list_local_data_files and
// jvr_get_startup_local_data_index.
#pragma once

#include "common/result.hpp"
#include "dispatch/dispatcher.hpp"
#include "local_data/local_list/startup_index.hpp"

namespace vd::local_list {

inline constexpr std::string_view kListThreadFailed = "加载本地数据列表线程异常: ";
inline constexpr std::string_view kRepairThreadFailed = "恢复未完成数据删除线程异常: ";
inline constexpr std::string_view kStartupListThreadFailed = "加载启动数据索引线程异常: ";

Status attach_local_list_commands(dispatch::Dispatcher& dispatcher, RepositoryPlaces places);

}  // namespace vd::local_list
