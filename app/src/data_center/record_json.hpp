// JSON forms of the data-center records. Two reading forms share one rule
// set: the file form reads text (a key given twice is refused, errors name a
// line and column) and the command-argument form reads a value the shell has
// already parsed. Members with other keys are skipped; a record may also be
// an array of its field values in declaration order. Writers keep the
// declaration order of the keys.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "common/result.hpp"
#include "data_center/records.hpp"

namespace vd::data_center {

// Command-argument form; the error is the reader's message.
Result<DataCenterProduct, std::string> product_from_value(const nlohmann::json& value);
Result<DataCenterSaveRequest, std::string> save_request_from_value(const nlohmann::json& value);

// File form of the state record; the error names a line and column.
Result<DataCenterState, std::string> state_from_text(std::string_view text);
// File form of one product (also used by tests and tools).
Result<DataCenterProduct, std::string> product_from_text(std::string_view text);

// The state as the file holds it (pretty, two blanks) or as replies carry it
// (compact). Fails with the JSON writer's message (text that is not UTF-8).
Result<std::string, std::string> state_text(const DataCenterState& state, bool pretty);
// One product, compact.
Result<std::string, std::string> product_text(const DataCenterProduct& product);

// Writers of the package members, for documents that always carry them (the
// local TickPack manifest): `fullPackage` null when absent, `yearPackages` an
// array even when empty.
void serialize_full_package(nlohmann::ordered_json& object, const std::optional<DataCenterFullPackage>& package);
void serialize_year_packages(nlohmann::ordered_json& object, const std::vector<DataCenterYearPackage>& packages);

}  // namespace vd::data_center
