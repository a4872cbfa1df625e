// The hierarchy JSON tree from the compact form the page hands over
// (page_scripts/hierarchy.js): a flat array of one record per element in
// pre-order, carried as a JSON string. The tree written is the one the page
// used to send as objects: per element "attributes" (bounds, text,
// resource-id, content-desc, class, value, each only when present),
// "children", then the flags clickable, enabled, focused, checked,
// selected, visible and hidden, each true or null.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::driver::chrome {

// The values in one element's record.
inline constexpr size_t kHierarchyFields = 8;

// `value` is the evaluation's value: the JSON string holding the compact
// form. Error when it is not that, or when the records do not make one
// tree.
Result<std::string> HierarchyFromValue(std::string_view value);

// The same from the whole reply to the hierarchy's Runtime.evaluate (its
// value taken by value), read without taking the value out as JSON text
// first. nullopt when the reply holds no string value (the script threw,
// or gave something else): HierarchyFromValue of the evaluation's value
// tells what went wrong.
Result<std::optional<std::string>> HierarchyFromReply(std::string_view reply);

}  // namespace marrowtide::driver::chrome
