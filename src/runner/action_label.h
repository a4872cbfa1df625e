// A readable label of a traced action, naming its target element from the
// hierarchy of the step that chose it, for people reading a run's end:
//
//   tap "Add" (#add)            the element's text (its description when the
//                               text is a symbol such as ×), else its description,
//   tap "Remove buy milk"       then its id; an element with neither
//   tap #add                    text nor description by its id or class
//   type "buy milk" into "What needs doing?" (#new-todo)
//   press enter    swipe (100, 800) to (100, 200)    wait 500ms
//   tap (120, 340)              a point that hit no named element
//
// The target is the element the selector finds; for a tap at a point, the
// innermost element whose bounds hold it (a clickable one first). Texts are
// quoted with backslash escapes and cut to a readable length.
//
// Pure functions of their arguments; thread-safe.
#pragma once

#include <string>

#include "hierarchy/tree.h"
#include "trace/records.h"

namespace marrowtide::runner {

// tree may be null (no hierarchy that step).
std::string ActionLabel(const trace::Action& action, const hierarchy::Tree* tree);

// The element's name as the label shows it: "Add" (#add), "Add", #add, or
// its class; "" when it has none of these.
std::string ElementLabel(const hierarchy::Element& element);

}  // namespace marrowtide::runner
