#include "hierarchy/tree.h"

#include <charconv>
#include <string>
#include <utility>

#include <simdjson.h>

#include "base/json.h"
#include "base/json_read.h"
#include "base/text.h"

namespace marrowtide::hierarchy {
namespace {

namespace dom = simdjson::dom;

// ---- Selectors

constexpr std::string_view kIdInfix = ":id/";

// ---- Parsing

// The white space a hierarchy text may carry around its document: ASCII
// spaces plus the Unicode spaces, so a producer's padding never fails a parse.
constexpr std::string_view kSpaces[] = {
    " ", "\t", "\n", "\v", "\f", "\r",
    "\u0085", "\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003",
    "\u2004", "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a",
    "\u2028", "\u2029", "\u202f", "\u205f", "\u3000"};

std::string_view TrimSpace(std::string_view s) {
  for (bool trimmed = true; trimmed && !s.empty();) {
    trimmed = false;
    for (std::string_view sp : kSpaces) {
      if (s.starts_with(sp)) {
        s.remove_prefix(sp.size());
        trimmed = true;
      }
      if (s.ends_with(sp)) {
        s.remove_suffix(sp.size());
        trimmed = true;
      }
    }
  }
  return s;
}

// The rectangle of a "[L,T,R,B]" that ParseBounds reads, in one pass and
// without building its error; nullopt where ParseBounds fails. Every
// element of every step has one.
std::optional<Bounds> ReadBounds(std::string_view text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
  const char* p = text.data() + 1;
  const char* const end = text.data() + text.size() - 1;
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    const char* const digits = p;
    // Summed toward the sign, so that INT64_MIN fits; out of range fails.
    int64_t n = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
      const int digit = *p - '0';
      if (__builtin_mul_overflow(n, 10, &n) ||
          (negative ? __builtin_sub_overflow(n, digit, &n) : __builtin_add_overflow(n, digit, &n))) {
        return std::nullopt;
      }
    }
    if (p == digits) return std::nullopt;
    v[i] = n;
  }
  if (p != end) return std::nullopt;
  return Bounds{v[0], v[1], v[2], v[3]};
}

// Walks the decoded document in pre-order, building one Element per node.
// A screen may nest deeply, so the walk keeps its own stack of the child
// lists still open instead of recursing on the thread's.
class Walker {
 public:
  // Room for `expected` nodes up front: moving the elements each time the
  // block grew took a few per cent of a parse.
  explicit Walker(size_t expected) { block_.reserve(expected); }

  Result<Tree> Walk(dom::element root) {
    struct Open {
      dom::array::iterator next, end;
    };
    std::vector<Open> open;
    auto kids = VisitNode(root);
    if (!kids) return std::unexpected(kids.error());
    if (*kids) open.push_back({(*kids)->begin(), (*kids)->end()});
    while (!open.empty()) {
      Open& top = open.back();
      if (!(top.next != top.end)) {
        open.pop_back();
        continue;
      }
      dom::element child = *top.next;
      ++top.next;
      kids = VisitNode(child);
      if (!kids) return std::unexpected(kids.error());
      if (*kids) open.push_back({(*kids)->begin(), (*kids)->end()});
    }
    // One allocation for the whole screen; each element shares ownership
    // of it, so a Find result still outlives the Tree.
    auto block = std::make_shared<const std::vector<Element>>(std::move(block_));
    std::vector<std::shared_ptr<const Element>> elements;
    elements.reserve(block->size());
    for (const Element& e : *block) elements.emplace_back(block, &e);
    return Tree(std::move(elements));
  }

 private:
  // Appends the node's Element; returns its children, if it has any.
  Result<std::optional<dom::array>> VisitNode(dom::element node) {
    size_t index = block_.size();
    if (node.is_null()) {  // reads like an empty object
      block_.emplace_back();
      return std::nullopt;
    }
    if (!node.is_object()) {
      return Errorf("element {}: node is {}, not an object", index, JsonTypeNoun(node.type()));
    }
    // Valid until the next node is added (after this one is read).
    Element& element = block_.emplace_back();
    std::optional<dom::array> children;
    bool attributes_read = false;
    for (dom::key_value_pair field : dom::object(node)) {
      const std::string_view key = field.key;
      if (key == "attributes") {
        if (auto s = ReadAttributes(index, field.value, attributes_read, element); !s) {
          return std::unexpected(s.error());
        }
        attributes_read = true;
      } else if (key == "children") {
        if (field.value.is_null()) {
          children.reset();
        } else if (field.value.is_array()) {
          children = dom::array(field.value);
        } else {
          return Errorf("element {}: \"children\" is {}, not an array", index,
                        JsonTypeNoun(field.value.type()));
        }
      } else if (bool* flag = FlagField(key, element)) {
        if (auto s = ReadFlag(index, key, field.value, *flag); !s) {
          return std::unexpected(s.error());
        }
      }
    }
    return children;
  }

  static bool* FlagField(std::string_view key, Element& e) {
    if (key == "clickable") return &e.clickable;
    if (key == "enabled") return &e.enabled;
    if (key == "focused") return &e.focused;
    if (key == "checked") return &e.checked;
    if (key == "selected") return &e.selected;
    if (key == "visible") return &e.visible;
    if (key == "hidden") return &e.hidden;
    return nullptr;
  }

  static Status ReadFlag(size_t index, std::string_view key, dom::element value, bool& flag) {
    if (value.is_null()) {
      flag = false;
      return Ok();
    }
    if (!value.is_bool()) {
      return Errorf("element {}: \"{}\" is {}, not a boolean", index, key,
                    JsonTypeNoun(value.type()));
    }
    flag = bool(value);
    return Ok();
  }

  static Status ReadAttributes(size_t index, dom::element value, bool again, Element& e) {
    // A later "attributes" key replaces an earlier one, as for any field.
    if (again) {
      e = Element{.clickable = e.clickable, .enabled = e.enabled, .checked = e.checked,
                  .focused = e.focused, .selected = e.selected, .visible = e.visible,
                  .hidden = e.hidden};
    }
    if (value.is_null()) return Ok();
    if (!value.is_object()) {
      return Errorf("element {}: \"attributes\" is {}, not an object", index,
                    JsonTypeNoun(value.type()));
    }
    // Views into the parser's document, copied once into the element.
    std::string_view resource_id, identifier, content_desc, accessibility_text, bounds;
    for (dom::key_value_pair attr : dom::object(value)) {
      if (!attr.value.is_string()) {
        return Errorf("element {}: attribute {} is {}, not a string", index, Quote(attr.key),
                      JsonTypeNoun(attr.value.type()));
      }
      const std::string_view key = attr.key;
      const std::string_view text(attr.value);
      if (key == "resource-id") {
        resource_id = text;
      } else if (key == "identifier") {
        identifier = text;
      } else if (key == "text") {
        e.text = text;
      } else if (key == "content-desc") {
        content_desc = text;
      } else if (key == "accessibilityText") {
        accessibility_text = text;
      } else if (key == "class") {
        e.class_name = text;
      } else if (key == "package") {
        e.package = text;
      } else if (key == "value") {
        e.value = text;
      } else if (key == "bounds") {
        bounds = text;
      }
    }
    e.resource_id = resource_id.empty() ? identifier : resource_id;
    e.description = content_desc.empty() ? accessibility_text : content_desc;
    if (!bounds.empty()) {
      // Unreadable bounds leave a zero rectangle; the element stays.
      if (auto b = ReadBounds(bounds)) e.bounds = *b;
    }
    return Ok();
  }

  std::vector<Element> block_;  // pre-order
};

// A parser that takes kMaxNodeDepth levels of nodes: each level is a node
// object and, below it, its "children" (or "attributes") one JSON level
// deeper, and the decoder refuses a document that reaches its maximum.
// Later buffer growth keeps the depth set here; should this first
// allocation fail, the decoder's default depth stays and fails deep screens
// with the same message.
dom::parser NewParser() {
  dom::parser parser;
  [[maybe_unused]] auto err =
      parser.allocate(simdjson::dom::MINIMAL_DOCUMENT_CAPACITY, 2 * kMaxNodeDepth + 1);
  return parser;
}

// Splits "[L,T,R,B]" into its four groups, each an optional minus sign and
// ASCII digits, with nothing around. A bounds string is read for every
// element of every step: a hand scan costs a fraction of a regex match.
bool SplitBounds(std::string_view text, std::string_view (&groups)[4]) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']') return false;
  std::string_view rest = text.substr(1, text.size() - 2);
  for (int i = 0; i < 4; ++i) {
    size_t n = rest.starts_with('-') ? 1 : 0;
    const size_t digits = n;
    while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
    if (n == digits) return false;
    groups[i] = rest.substr(0, n);
    rest.remove_prefix(n);
    if (i == 3) break;
    if (!rest.starts_with(',')) return false;
    rest.remove_prefix(1);
  }
  return rest.empty();
}

// The integer conversion's own message for a group that is not an int64.
Result<int64_t> ParseInt64(std::string_view digits) {
  int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec == std::errc::result_out_of_range) {
    return Errorf("strconv.ParseInt: parsing {}: value out of range", Quote(digits));
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) {
    return Errorf("strconv.ParseInt: parsing {}: invalid syntax", Quote(digits));
  }
  return v;
}

void WriteElement(JsonWriter& w, const Element& e) {
  w.BeginObject();
  const auto text = [&w](std::string_view key, const std::string& v) {
    if (!v.empty()) w.Key(key).String(v);
  };
  const auto flag = [&w](std::string_view key, bool v) {
    if (v) w.Key(key).Bool(true);
  };
  text("resourceId", e.resource_id);
  text("text", e.text);
  text("description", e.description);
  text("class", e.class_name);
  text("package", e.package);
  text("value", e.value);
  flag("clickable", e.clickable);
  flag("enabled", e.enabled);
  flag("checked", e.checked);
  flag("focused", e.focused);
  flag("selected", e.selected);
  flag("visible", e.visible);
  flag("hidden", e.hidden);
  w.Key("bounds");
  WriteJson(w, e.bounds);
  w.EndObject();
}

}  // namespace

std::optional<Selector> ParseSelector(std::string_view selector) {
  size_t colon = selector.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return Selector{selector.substr(0, colon), selector.substr(colon + 1)};
}

bool Matches(const Element& e, const Selector& s) {
  if (s.kind == "id") {
    if (e.resource_id == s.value) return true;
    std::string_view id = e.resource_id;
    return id.size() >= kIdInfix.size() + s.value.size() && id.ends_with(s.value) &&
           id.substr(0, id.size() - s.value.size()).ends_with(kIdInfix);
  }
  if (s.kind == "text") return e.text == s.value;
  if (s.kind == "desc") return e.description == s.value;
  if (s.kind == "descPrefix") return std::string_view(e.description).starts_with(s.value);
  return false;
}

std::shared_ptr<const Element> Tree::Find(std::string_view selector) const {
  auto s = ParseSelector(selector);
  if (!s) return nullptr;
  for (const auto& e : elements_) {
    if (Matches(*e, *s)) return e;
  }
  return nullptr;
}

std::vector<std::shared_ptr<const Element>> Tree::FindAll(std::string_view selector) const {
  std::vector<std::shared_ptr<const Element>> found;
  auto s = ParseSelector(selector);
  if (!s) return found;
  for (const auto& e : elements_) {
    if (Matches(*e, *s)) found.push_back(e);
  }
  return found;
}

Result<Tree> Parse(std::string_view json) {
  json = TrimSpace(json);
  if (json.empty()) return Tree();
  // One parser per thread: captures of different steps may parse at once,
  // and reusing the parser's buffers keeps a step from allocating them anew.
  thread_local dom::parser parser = NewParser();
  // Producers do not always send valid UTF-8 (a truncated label, a raw byte
  // from a native view); every invalid byte reads as U+FFFD.
  std::string repaired;
  if (!simdjson::validate_utf8(json.data(), json.size())) {
    repaired = ReplaceInvalidUtf8(json);
    json = repaired;
  }
  dom::element root;
  if (auto err = parser.parse(json.data(), json.size()).get(root)) {
    if (err == simdjson::DEPTH_ERROR) {
      return Errorf("hierarchy: nodes nested deeper than {} levels", kMaxNodeDepth);
    }
    return Errorf("hierarchy: {}", simdjson::error_message(err));
  }
  // The screens of one app are of about the same size from step to step.
  thread_local size_t last_nodes = 0;
  auto tree = Walker(last_nodes).Walk(root);
  if (!tree) return Wrap(tree.error(), "hierarchy");
  last_nodes = tree->elements().size();
  return tree;
}

Result<Bounds> ParseBounds(std::string_view text) {
  if (auto b = ReadBounds(text)) return *b;
  // Unreadable: the slow path says why.
  std::string_view groups[4];
  if (!SplitBounds(text, groups)) {
    return Errorf("bounds {}: not in [L,T,R,B] form", Quote(text));
  }
  int64_t v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = ParseInt64(groups[i]);
    if (!n) return std::unexpected(n.error());
    v[i] = *n;
  }
  return Bounds{v[0], v[1], v[2], v[3]};
}

void WriteJson(JsonWriter& w, const Bounds& b) {
  w.BeginObject();
  w.Key("left").Int(b.left);
  w.Key("top").Int(b.top);
  w.Key("right").Int(b.right);
  w.Key("bottom").Int(b.bottom);
  w.EndObject();
}

void WriteJson(JsonWriter& w, const Element& e) { WriteElement(w, e); }

void WriteJson(JsonWriter& w, const Tree& t) {
  w.BeginObject();
  w.Key("elements");
  if (t.elements().empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& e : t.elements()) WriteElement(w, *e);
    w.EndArray();
  }
  w.EndObject();
}

std::string MarshalJson(const Tree& t) {
  JsonWriter w;
  WriteJson(w, t);
  return w.Take();
}

}  // namespace marrowtide::hierarchy
