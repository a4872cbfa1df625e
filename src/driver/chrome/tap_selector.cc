// Driver::TapSelector and Driver::TapElement: finding the element an action
// names (a selector, waiting for it to show; or an element of the last
// hierarchy), bringing it into view and tapping its centre.
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "driver/chrome/cdp_client.h"
#include "driver/chrome/cdp_json.h"
#include "driver/chrome/scripts.h"
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

namespace dom = simdjson::dom;

namespace {

// A selector that matches nothing on the screen: the action is skipped.
Error NoNodesError(const std::string& selector) {
  return Error(fmt::format("selector {} did not return any nodes", Quote(selector)),
               ErrorCode::kTargetMissing);
}

}  // namespace

Status Driver::TapSelector(const Context& ctx, const std::string& selector) {
  if (auto st = CheckOpen(); !st) return st;
  // Selectors of the hierarchy grammar mean what they mean in the
  // hierarchy; anything else goes to the browser's own search.
  if (size_t colon = selector.find(':'); colon != std::string::npos && colon > 0) {
    // Only the first colon splits, so `text:Total: 5` looks for the text `Total: 5`. A prefix that
    // is not one of the four kinds, as in `a:hover`, leaves the whole selector to the search.
    std::string_view kind = std::string_view(selector).substr(0, colon);
    if (kind == "id" || kind == "text" || kind == "desc" || kind == "descPrefix") {
      return TapInPage(ctx, kind, std::string_view(selector).substr(colon + 1), selector);
    }
  }
  return TapBySearch(ctx, selector);
}

// Evaluates one script again and again until it returns a point. `limit` bounds the looking, while
// the click runs under the caller's `ctx`, so a match found late still has the caller's full
// remaining time for its tap.
Status Driver::TapInPage(const Context& ctx, std::string_view kind, std::string_view value,
                         const std::string& selector) {
  std::string script = SelectorScript(kind, value);
  auto limit = ctx.WithTimeout(kSelectorTimeout);
  for (;;) {
    auto r = Evaluate(limit, script);
    if (r) {
      auto parsed = Parse(*r);
      if (!parsed) return std::unexpected(parsed.error());
      // `root` points into the document that `parsed` owns, so `parsed` must outlive every read of
      // it.
      dom::element root = (*parsed)->root;
      if (!root.is_null()) {
        return ClickAt(ctx, NumberOrZero(root, "/x"), NumberOrZero(root, "/y"));
      }
    } else if (auto gone = client_->Gone()) {
      // Other evaluation failures are retried like a null answer, but once the client is gone no
      // retry can succeed.
      return std::unexpected(*gone);
    }
    if (auto err = ctx.Err()) return std::unexpected(*err);
    // `limit` also ends when `ctx` does, so `ctx` is asked again after a broken sleep: the
    // caller's own deadline or cancellation is returned as such, and only the selector's time
    // running out becomes the missing-target error.
    if (!SleepFor(limit, kSearchInterval)) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      return std::unexpected(NoNodesError(selector));
    }
  }
}

// Makes a single attempt, with no waiting. The index only has meaning within the tree of the
// generation sent along with it, and the two unnamed arguments are ignored.
Result<ElementTap> Driver::TapElement(const Context& ctx, int64_t index, int, int) {
  if (auto st = CheckOpen(); !st) return std::unexpected(st.error());
  auto r = Evaluate(ctx, TapElementScript(tree_generation_.load(), index));
  if (!r) return std::unexpected(r.error());
  auto parsed = Parse(*r);
  if (!parsed) return std::unexpected(parsed.error());
  dom::element root = (*parsed)->root;
  if (std::string missing = StringAt(root, "/missing"); !missing.empty()) {
    return std::unexpected(
        Error(fmt::format("element {} is not on the screen: {}", index, missing),
              ErrorCode::kTargetMissing));
  }
  // The hit attributes were read by the script before the click, so they describe what lay under
  // the point then, not what the tap turned it into.
  ElementTap tap{.x = static_cast<int>(NumberOrZero(root, "/x")),
                 .y = static_cast<int>(NumberOrZero(root, "/y")),
                 .hit_id = StringAt(root, "/hit/resource-id"),
                 .hit_text = StringAt(root, "/hit/text"),
                 .hit_desc = StringAt(root, "/hit/content-desc"),
                 .hit_class = StringAt(root, "/hit/class")};
  IgnoreError(root["scrolled"].get_bool().get(tap.scrolled));
  if (auto st = ClickAt(ctx, tap.x, tap.y); !st) return std::unexpected(st.error());
  return tap;
}

Result<int64_t> Driver::DocumentNode(const Context& ctx) {
  auto doc = Call(ctx, "DOM.getDocument", R"({"depth":0})");
  if (!doc) return std::unexpected(doc.error());
  auto parsed = Parse(*doc);
  if (!parsed) return std::unexpected(parsed.error());
  return NumberOrZero((*parsed)->root, "/root/nodeId");
}

// A failed browser call counts as not visible, so the search simply tries again; only a reply that
// cannot be parsed is an error. The box model is asked for first because a node without a layout
// box fails there, before any object handle is created.
Result<bool> Driver::NodeVisible(const Context& ctx, int64_t node_id) {
  JsonWriter node;
  node.BeginObject().Key("nodeId").Int(node_id).EndObject();
  if (!Call(ctx, "DOM.getBoxModel", node.str())) return false;
  auto resolved = Call(ctx, "DOM.resolveNode", node.str());
  if (!resolved) return false;
  auto parsed = Parse(*resolved);
  if (!parsed) return std::unexpected(parsed.error());
  std::string object_id = StringAt((*parsed)->root, "/object/objectId");
  JsonWriter fn;
  fn.BeginObject()
      .Key("functionDeclaration")
      .String(ShownFunction())
      .Key("objectId")
      .String(object_id)
      .Key("returnByValue")
      .Bool(true)
      .EndObject();
  auto shown = Call(ctx, "Runtime.callFunctionOn", fn.str());
  // The handle keeps the element alive in the page until it is released, so this comes before the
  // returns that depend on the outcome.
  JsonWriter release;
  release.BeginObject().Key("objectId").String(object_id).EndObject();
  (void)Call(ctx, "Runtime.releaseObject", release.str());
  if (!shown) return false;
  auto reply = Parse(*shown);
  if (!reply) return std::unexpected(reply.error());
  // Stays false when the reply holds no boolean, for instance because the function threw.
  bool visible = false;
  IgnoreError((*reply)->root.at_pointer("/result/value").get_bool().get(visible));
  return visible;
}

// One attempt at a search. An empty optional means there is nothing to tap yet, and the point
// returned is in viewport coordinates.
Result<std::optional<std::pair<double, double>>> Driver::SearchOnce(const Context& ctx,
                                                                    const std::string& query) {
  using Found = std::optional<std::pair<double, double>>;
  // The node id itself is not used here; the document has to be requested before search results
  // can be handed out as node ids.
  auto root = DocumentNode(ctx);
  if (!root) return std::unexpected(root.error());
  JsonWriter search;
  search.BeginObject()
      .Key("query")
      .String(query)
      .Key("includeUserAgentShadowDOM")
      .Bool(false)
      .EndObject();
  auto started = Call(ctx, "DOM.performSearch", search.str());
  if (!started) return std::unexpected(started.error());
  auto parsed = Parse(*started);
  if (!parsed) return std::unexpected(parsed.error());
  std::string search_id = StringAt((*parsed)->root, "/searchId");
  int64_t count = NumberOrZero((*parsed)->root, "/resultCount");
  std::vector<int64_t> nodes;
  // An empty search has no range to fetch. `toIndex` is exclusive, so 0 to `count` covers all the
  // results.
  if (count > 0) {
    JsonWriter get;
    get.BeginObject()
        .Key("searchId")
        .String(search_id)
        .Key("fromIndex")
        .Int(0)
        .Key("toIndex")
        .Int(count)
        .EndObject();
    auto results = Call(ctx, "DOM.getSearchResults", get.str());
    if (results) {
      if (auto p = Parse(*results)) {
        dom::array ids;
        // simdjson's `get` returns an error code, so `!` means success here and for each id below.
        if (!(*p)->root["nodeIds"].get_array().get(ids)) {
          for (dom::element id : ids) {
            int64_t n;
            if (!id.get_int64().get(n)) nodes.push_back(n);
          }
        }
      }
    }
  }
  // Ends the browser's stored search whether or not its results could be read, so repeated
  // attempts do not pile them up.
  JsonWriter discard;
  discard.BeginObject().Key("searchId").String(search_id).EndObject();
  (void)Call(ctx, "DOM.discardSearchResults", discard.str());
  if (nodes.empty()) return Found{};
  // Every match must be visible, not just the one tapped: with three matches and the second
  // hidden, the attempt counts as empty.
  for (int64_t node : nodes) {
    auto visible = NodeVisible(ctx, node);
    if (!visible) return std::unexpected(visible.error());
    if (!*visible) return Found{};
  }
  JsonWriter first;
  // Scrolling comes before reading the quads, since they are relative to the viewport and would be
  // out of date after it.
  first.BeginObject().Key("nodeId").Int(nodes.front()).EndObject();
  (void)Call(ctx, "DOM.scrollIntoViewIfNeeded", first.str());
  auto quads = Call(ctx, "DOM.getContentQuads", first.str());
  if (!quads) return Found{};
  auto q = Parse(*quads);
  if (!q) return std::unexpected(q.error());
  dom::array quad;
  if ((*q)->root.at_pointer("/quads/0").get_array().get(quad)) return Found{};
  // A quad is four corners as x, y pairs, so even positions add to x and odd ones to y. The
  // corners 10,20, 110,20, 110,60 and 10,60 sum to 240 and 160, giving the centre 60, 40. Only the
  // first quad counts, so text wrapped over lines is tapped on its first piece.
  double sum_x = 0, sum_y = 0;
  int n = 0;
  for (dom::element v : quad) {
    double d = 0;
    IgnoreError(v.get_double().get(d));
    (n % 2 == 0 ? sum_x : sum_y) += d;
    ++n;
  }
  if (n != 8) return Found{};
  return Found{{sum_x / 4, sum_y / 4}};
}

// Polls like TapInPage, but retries unparsable replies too, and asks whether the client is gone
// after every unsuccessful attempt, because an empty result and an error are handled alike here.
Status Driver::TapBySearch(const Context& ctx, const std::string& selector) {
  auto limit = ctx.WithTimeout(kSelectorTimeout);
  for (;;) {
    // A failed attempt (the document changing under the search, say) is
    // retried like an empty one.
    auto found = SearchOnce(limit, selector);
    if (found && *found) return ClickAt(ctx, (*found)->first, (*found)->second);
    if (auto gone = client_->Gone()) return std::unexpected(*gone);
    if (auto err = ctx.Err()) return std::unexpected(*err);
    if (!SleepFor(limit, kSearchInterval)) {
      if (auto err = ctx.Err()) return std::unexpected(*err);
      return std::unexpected(NoNodesError(selector));
    }
  }
}

}  // namespace marrowtide::driver::chrome
