// The hierarchy JSON tree from the compact form the page hands over
// (page_scripts/hierarchy.js), carried as a JSON string: a flat array that
// starts with the array of class names used, then one record per element
// in pre-order: its number of children, its flags, the index of its class
// name, then, each only when its flag is set and in this order, the bounds
// (four integers, or their text), text, resource-id, content-desc and
// value (hierarchy.js has the flags). The tree written is the one the page
// used to send as objects: per element "attributes" (bounds, text,
// resource-id, content-desc, class, value, each only when present),
// "children", then the flags clickable, enabled, focused, checked,
// selected, visible and hidden, each true or null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::driver::chrome {

// `value` is the evaluation's value: the JSON string holding the compact
// form. Error when it is not that, or when the records do not make one
// tree.
Result<std::string> HierarchyFromValue(std::string_view value);

// A capture as the driver keeps it, to read the next one against: the
// page's key for it (0 when the page gave none), the compact form's text as
// the page gave it, and the tree.
struct HierarchyCapture {
  int64_t key = 0;
  std::string compact;
  std::string tree;
};

// The capture from the whole reply to the hierarchy's Runtime.evaluate (its
// value taken by value), read without taking the value out as JSON text
// first. The value is the compact form's text, or, from the walk kept in
// the document, what changed since the capture `last` (hierarchy.js tells
// the form). nullopt when the reply holds no string value (the script
// threw, or gave something else): HierarchyFromValue of the evaluation's
// value tells what went wrong.
Result<std::optional<HierarchyCapture>> HierarchyFromReply(std::string_view reply,
                                                           const HierarchyCapture& last);

}  // namespace marrowtide::driver::chrome
