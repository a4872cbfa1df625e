// Property names the host reads and writes, made once as engine strings so
// the per-step work does not convert the same UTF-8 text again and again.
// The strings are immutable and never released; they may be shared by every
// engine in the process.
#pragma once

#include <JavaScriptCore/JavaScript.h>

namespace marrowtide::verifier {

// Pairs each C++ field name with the exact property text it stands for, in one list that is
// expanded by whatever two-argument macro is passed as X. The struct below uses it to declare one
// string handle per pair, and the same list can be expanded again wherever the texts are needed,
// so names and texts cannot drift apart. Host code reaches the handles through the shared table.
// Fields whose text is a reserved word in C++ end in an underscore: or_, and_, not_ and class_.
// Every line but the last needs its closing backslash, or the list ends early.
#define MT_JS_NAMES(X)                                             \
  X(marrowtide_api, "__marrowtide__")                              \
  X(formula, "__marrowtideFormula")                                \
  X(formula_spec, "__marrowtideFormulaSpec")                       \
  X(index, "__marrowtideIndex")                                    \
  X(kind_tag, "__marrowtideKind")                                  \
  X(action_generator, "__marrowtideActionGenerator")               \
  X(selector, "__marrowtideSelector")                              \
  X(element_index, "__marrowtideElement")                          \
  X(element_tree, "__marrowtideTree")                              \
  X(all, "all")                                                    \
  X(visible, "visible")                                            \
  X(hit, "hit")                                                    \
  X(point, "point")                                                \
  X(scrolled, "scrolled")                                          \
  X(implies, "implies")                                            \
  X(or_, "or")                                                     \
  X(and_, "and")                                                   \
  X(not_, "not")                                                   \
  X(within, "within")                                              \
  X(current, "current")                                            \
  X(previous, "previous")                                          \
  X(generate, "generate")                                          \
  X(entries, "entries")                                            \
  X(generator, "generator")                                        \
  X(weight, "weight")                                              \
  X(length, "length")                                              \
  X(properties, "properties")                                      \
  X(actions, "actions")                                            \
  X(setup, "setup")                                                \
  X(state, "state")                                                \
  X(snapshots, "snapshots")                                        \
  X(ax, "ax")                                                      \
  X(find, "find")                                                  \
  X(find_all, "findAll")                                           \
  X(last_action, "lastAction")                                     \
  X(time, "time")                                                  \
  X(logs, "logs")                                                  \
  X(exceptions, "exceptions")                                      \
  X(unix_millis, "unixMillis")                                     \
  X(level, "level")                                                \
  X(tag, "tag")                                                    \
  X(message, "message")                                            \
  X(class_, "class")                                               \
  X(stack_trace, "stackTrace")                                     \
  X(id, "id")                                                      \
  X(text, "text")                                                  \
  X(desc, "desc")                                                  \
  X(clickable, "clickable")                                        \
  X(enabled, "enabled")                                            \
  X(checked, "checked")                                            \
  X(focused, "focused")                                            \
  X(selected, "selected")                                          \
  X(x, "x")                                                        \
  X(y, "y")                                                        \
  X(bounds, "bounds")                                              \
  X(left, "left")                                                  \
  X(top, "top")                                                    \
  X(right, "right")                                                \
  X(bottom, "bottom")                                              \
  X(kind, "kind")                                                  \
  X(on, "on")                                                      \
  X(into, "into")                                                  \
  X(from, "from")                                                  \
  X(to, "to")                                                      \
  X(duration_millis, "durationMillis")                             \
  X(key, "key")                                                    \
  X(replace, "replace")                                            \
  X(line, "line")                                                  \
  X(column, "column")                                              \
  X(prototype, "prototype")                                        \
  X(function_ctor, "Function")                                     \
  X(object_ctor, "Object")                                         \
  X(keys, "keys")                                                  \
  X(type_error, "TypeError")                                       \
  X(json, "JSON")                                                  \
  X(parse, "parse")                                                \
  X(call, "call")                                                  \
  X(define_property, "defineProperty")                             \
  X(value, "value")                                                \
  X(writable, "writable")                                          \
  X(enumerable, "enumerable")                                      \
  X(configurable, "configurable")

// Holds bare JSStringRef handles with no initialisers and no destructor, so a default-initialised
// Names has indeterminate pointers until each field is set, and copying it copies pointers without
// retaining the strings. Users borrow the handles: releasing one with JSStringRelease would drop a
// reference they do not own and could leave every other user with a dangling string. Code that
// needs a string of its own should retain it first and release only that reference.
struct Names {
// Takes both parts of a pair because the list passes two, but uses only the first: X(or_, "or")
// becomes JSStringRef or_; and the text is dropped. The pair X(text, "text") works as well, since
// an argument put in place of field is not replaced again by the parameter called text.
#define MT_DECLARE_NAME(field, text) JSStringRef field;
  // Expands to one member per pair in list order, from marrowtide_api to configurable. No
  // semicolon follows because each expansion brings its own. A new pair adds a member here by
  // itself, and a field name used twice fails to compile as a duplicate member. Adding or moving a
  // pair changes the layout of the struct, so everything that includes this header must be rebuilt
  // together. The helper macro is dropped right after use, while the list macro stays defined for
  // includers.
  MT_JS_NAMES(MT_DECLARE_NAME)
#undef MT_DECLARE_NAME
};

// The process-wide table, built on first use (thread-safe initialisation).
const Names& N();

}  // namespace marrowtide::verifier
