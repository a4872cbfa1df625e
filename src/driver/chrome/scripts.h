// The scripts the web driver evaluates in the page, built from the files in
// page_scripts/ (compiled into the program). Each is one expression whose
// value (taken by value) is what the operation needs; values from the
// caller go in as JSON-encoded arguments of the file's function. Scripts
// that touch the document get the built-ins the web agent's script took
// before the page's own scripts ran (agent::webagent::BuiltinsExpression).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace marrowtide::driver::chrome {

// The hierarchy of document.body in the page's compact form (read it with
// HierarchyFromValue, hierarchy_form.h); the page keeps the elements walked
// under `generation` for TapElementScript. `sliced`: a big page is walked
// in slices with the page's turn in between, and the value is then a
// promise (evaluate it with awaitPromise); otherwise in one go. It calls
// the walk HierarchyKeeperScript kept in the document, or brings its own
// where none was kept.
std::string HierarchyScript(int64_t generation, bool sliced = true);

// The same, sliced, by a call of the walk kept in the document alone, a
// short text for the page to read; null where no walk was kept. Its value
// tells what changed since the capture the page gave key `base`
// (HierarchyFromReply, hierarchy_form.h).
std::string KeptHierarchyScript(int64_t generation, int64_t base);

// A script for every new document, after the agent's: keeps the hierarchy's
// walk in the document so that each capture calls the same function.
const std::string& HierarchyKeeperScript();

// The attributes of every element of the tree the page kept last, in its
// order, as selectors and taps judge them: what the hierarchy reports of
// each must be the same.
const std::string& TreeAttributesScript();

// {heap, totalMem} from performance.memory, 0 when missing.
const std::string& MetricsScript();

// Wipes the page's storage. A fresh tab still showing about:blank has no
// storage to clear (and throws when asked to), so it is left alone.
const std::string& ClearStorageScript();

// A function for Runtime.callFunctionOn: true when `this` is shown.
const std::string& ShownFunction();

// Dispatches pointerdown, floor(millis/16) (at least 1) pointermoves and
// pointerup on the element at the start point; nothing when there is none.
std::string SwipeScript(int from_x, int from_y, int to_x, int to_y, long long millis);

// Finds the first element in document order under body that the selector
// (kind and value of the hierarchy grammar) matches, judged on the same
// attributes the hierarchy reports, and that has a box; scrolls it into
// view when it lies outside the viewport. Value: {x, y}, the centre of its
// rounded bounds, or null when nothing matches.
std::string SelectorScript(std::string_view kind, std::string_view value);

// Puts the focused field's caret after its content, or selects the
// content when replace. Value: "end", "all", or "none" when nothing
// editable has the focus.
std::string PlaceCaretScript(bool replace);

// Where to tap element `index` (pre-order, as in the hierarchy) of the tree
// that HierarchyScript(generation) walked: {x, y, scrolled, hit} after
// scrolling it into view when its centre lies outside the viewport, where
// hit holds the hierarchy attributes of the element a tap there reaches;
// or {missing: reason}.
std::string TapElementScript(int64_t generation, int64_t index);

}  // namespace marrowtide::driver::chrome
