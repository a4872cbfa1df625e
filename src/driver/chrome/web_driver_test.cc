#include "driver/chrome/web_driver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <simdjson.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/tcp.h"
#include "driver/chrome/hierarchy_form.h"
#include "driver/chrome/scripts.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::string PageUrl(std::string_view name) {
  return "file://" + (std::filesystem::current_path() / "testdata" / name).string();
}

Context TestContext() { return Context::Background().WithTimeout(30s); }

bool GroupGone(pid_t pgid) { return kill(-pgid, 0) != 0 && errno == ESRCH; }

std::unique_ptr<Driver> StartDriver() {
  auto d = Driver::Start(Context::Background().WithTimeout(60s), {});
  EXPECT_TRUE(d) << d.error().message();
  return d ? std::move(*d) : nullptr;
}

// One browser for the tests that only read and act on the test page; each
// test loads the page afresh.
class WebDriverTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { driver_ = StartDriver().release(); }
  static void TearDownTestSuite() {
    delete driver_;
    driver_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(driver_);
    auto st = driver_->Launch(TestContext(), PageUrl("page.html"), false);
    ASSERT_TRUE(st) << st.error().message();
  }
  // The page's value of a JavaScript expression, as JSON text.
  std::string Eval(std::string_view expr) {
    auto r = driver_->Evaluate(TestContext(), expr);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : "";
  }
  // The tree of a walk in one go that keeps nothing from the captures
  // before (or the error's text).
  std::string WholeTree() {
    auto v = driver_->Evaluate(TestContext(), HierarchyScript(0, false));
    if (!v) return v.error().message();
    auto tree = HierarchyFromValue(*v);
    return tree ? *tree : tree.error().message();
  }
  static Driver* driver_;
};
Driver* WebDriverTest::driver_ = nullptr;

// The hierarchy node whose resource-id is id, found depth-first.
std::optional<simdjson::dom::element> FindNode(simdjson::dom::element node, std::string_view id) {
  std::string_view rid;
  if (!node.at_pointer("/attributes/resource-id").get_string().get(rid) && rid == id) return node;
  simdjson::dom::array children;
  if (node["children"].get_array().get(children)) return std::nullopt;
  for (auto child : children) {
    if (auto found = FindNode(child, id)) return found;
  }
  return std::nullopt;
}

std::string Attr(simdjson::dom::element node, std::string_view name) {
  std::string_view s;
  if (node["attributes"][name].get_string().get(s)) return "<absent>";
  return std::string(s);
}

std::string Flag(simdjson::dom::element node, std::string_view name) {
  auto v = node[name];
  if (v.error()) return "<absent>";
  return simdjson::minify(v.value());
}

TEST_F(WebDriverTest, HierarchyReportsElementsAsThePageLaysThemOut) {
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(*text).get(root));
  EXPECT_EQ(Attr(root, "class"), "body");

  struct Case {
    std::string id, bounds, text, desc, cls, clickable, enabled, checked, selected;
  };
  const Case cases[] = {
      // id      bounds              text    desc          class     click   enabled checked
      // selected
      {"go", "[10,20,110,60]", "Go", "<absent>", "button", "true", "true", "null", "null"},
      {"name", "[10,80,210,110]", "<absent>", "Your name", "input", "true", "true", "null", "null"},
      {"pad", "[300,200,500,400]", "<absent>", "drag pad", "div", "null", "true", "null", "null"},
      {"empty", "<absent>", "<absent>", "<absent>", "div", "null", "true", "null", "null"},
      {"pic", "<absent>", "<absent>", "a picture", "img", "null", "true", "null", "null"},
      {"box", "<absent>", "<absent>", "<absent>", "input", "true", "true", "true", "null"},
      {"off", "<absent>", "Off", "<absent>", "button", "true", "null", "null", "null"},
      {"second", "<absent>", "two", "<absent>", "option", "null", "true", "null", "true"},
      {"role", "<absent>", "Role", "<absent>", "div", "true", "true", "null", "null"},
      {"link", "<absent>", "Link", "<absent>", "a", "true", "true", "null", "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto node = FindNode(root, c.id);
    ASSERT_TRUE(node);
    if (c.bounds != "<absent>" || c.id == "empty") {
      EXPECT_EQ(Attr(*node, "bounds"), c.bounds);
    }
    EXPECT_EQ(Attr(*node, "text"), c.text);
    EXPECT_EQ(Attr(*node, "content-desc"), c.desc);
    EXPECT_EQ(Attr(*node, "class"), c.cls);
    EXPECT_EQ(Flag(*node, "clickable"), c.clickable);
    EXPECT_EQ(Flag(*node, "enabled"), c.enabled);
    EXPECT_EQ(Flag(*node, "checked"), c.checked);
    EXPECT_EQ(Flag(*node, "selected"), c.selected);
    EXPECT_EQ(Flag(*node, "focused"), "null");
  }
  auto long_text = FindNode(root, "long");
  ASSERT_TRUE(long_text);
  EXPECT_EQ(Attr(*long_text, "text"), std::string(200, 'x'));
}

TEST_F(WebDriverTest, HierarchyCutsTextInsideASurrogatePair) {
  // 199 units, then an emoji of two: the cut leaves half of it, which
  // reads as U+FFFD.
  ASSERT_TRUE(driver_->Evaluate(TestContext(),
                                "document.getElementById('long').textContent = "
                                "'y'.repeat(199) + '\\u{1F600}' + 'tail'"));
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(*text).get(root));
  auto node = FindNode(root, "long");
  ASSERT_TRUE(node);
  EXPECT_EQ(Attr(*node, "text"), std::string(199, 'y') + "\xEF\xBF\xBD");
}

// A big page is walked in slices, the page taking its turn in between. The
// tree still shows one state: here the page rewrites its first and its last
// element at every turn it gets, and the two agree. Once the page is still,
// the tree is the one a walk in one go gives.
TEST_F(WebDriverTest, HierarchyOfABigPageShowsOneStateOfIt) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      let html = '<p id="first">0</p>';
      for (let i = 0; i < 3000; ++i) html += '<div><span>item ' + i + '</span></div>';
      document.body.insertAdjacentHTML('afterbegin', html + '<p id="last">0</p>');
      const channel = new MessageChannel();
      window.turns = 0;
      window.churn = true;
      channel.port1.onmessage = () => {
        if (!window.churn) return;
        window.turns++;
        document.getElementById('first').textContent = window.turns;
        document.getElementById('last').textContent = window.turns;
        channel.port2.postMessage(0);
      };
      channel.port2.postMessage(0);
      0)"));
  simdjson::dom::parser parser;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    std::string before = Eval("window.turns");
    auto text = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(text) << text.error().message();
    EXPECT_NE(Eval("window.turns"), before);  // the page had its turns meanwhile
    simdjson::dom::element root;
    ASSERT_FALSE(parser.parse(*text).get(root));
    auto first = FindNode(root, "first"), last = FindNode(root, "last");
    ASSERT_TRUE(first && last);
    EXPECT_EQ(Attr(*first, "text"), Attr(*last, "text"));
  }

  Eval("window.churn = false");
  auto sliced = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(sliced) << sliced.error().message();
  EXPECT_EQ(*sliced, WholeTree());
}

// A capture carries back only what changed since the last one; the tree
// is the one a whole walk gives, whatever changed: nothing, a character
// that shares its surrogate pair's first half with the one before, the
// start, the end, the middle, or the whole document (a new one holds no
// last text).
// Told a key it did not give last, the page sends its whole text.
TEST_F(WebDriverTest, HierarchyTellsOnlyWhatChangedAndStaysWhole) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      let html = '<p id="first">x😀a</p>';
      for (let i = 0; i < 500; ++i) html += '<div><span>item ' + i + '</span></div>';
      document.body.insertAdjacentHTML('afterbegin', html + '<p id="last">é</p>');
      0)"));
  const char* changes[] = {
      "0",
      "document.getElementById('first').textContent = 'x😃a'",
      "document.getElementById('last').textContent = 'é😀'",
      "document.querySelectorAll('span')[250].textContent = 'changed'",
      "document.getElementById('first').remove()",
      "__marrowtideHierarchy(1, false, -1).slice(0, 1)",
      "location.reload()",
  };
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    ASSERT_TRUE(driver_->Evaluate(TestContext(), change));
    if (std::string_view(change).starts_with("location")) {
      ASSERT_TRUE(driver_->WaitForIdle(TestContext(), 5s));
    }
    auto tree = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(*tree, WholeTree());
  }

  // A new document's keys are not the last one's: here the driver holds
  // the key of the first document's capture, and the second one, whose
  // captures' replies never reached the driver, has given as many as the
  // first had when the driver took it. It still sends its whole text.
  ASSERT_TRUE(driver_->Evaluate(
      TestContext(), "document.body.insertAdjacentHTML('beforeend', '<p>first document</p>')"));
  ASSERT_TRUE(driver_->Hierarchy(TestContext()));
  std::string next = Eval("__marrowtideHierarchy(1, false, -1)");
  int64_t held = std::stoll(next.substr(2, next.find(',') - 2)) - 1;
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "location.reload()"));
  // Waited for without the idle wait, which captures the new document.
  for (int i = 0; i < 100 && Eval("document.body?.textContent ?? ''").find("first document") !=
                                 std::string::npos;
       ++i) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(driver_->Evaluate(TestContext(), fmt::format(R"(
      for (let i = 0; i < 10000; ++i) {{
        const key = Number(__marrowtideHierarchy(1, false, -1).slice(1).split(',')[0]);
        if (key >= {}) break;
      }}
      document.body.insertAdjacentHTML('afterbegin', '<p>changed</p>');
      0)", held)));
  auto tree = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(tree) << tree.error().message();
  EXPECT_EQ(*tree, WholeTree());

  // The page's own form: the whole text against a key it did not give,
  // then nothing but the key against the one it gave.
  std::string full = Eval("__marrowtideHierarchy(1, false, -7)");
  ASSERT_TRUE(full.starts_with("\"~")) << full;
  std::string key = full.substr(2, full.find(',') - 2);
  EXPECT_TRUE(full.substr(full.find(',')).starts_with(",-7,0,0,[[")) << full;
  std::string again = Eval("__marrowtideHierarchy(1, false, " + key + ")");
  EXPECT_TRUE(again.starts_with("\"~" + std::to_string(std::stoll(key) + 1) + "," + key + ","))
      << again;
  EXPECT_TRUE(again.ends_with(",0,\"")) << again;
}

// The texts the walk read are kept from one capture to the next, and
// every change below an element is seen: character data, children put in
// or taken out, a node changed while it was out of the document and then
// put back, and more changes at once than are kept count of. Each step runs
// as a task of its own, as the page's would.
TEST_F(WebDriverTest, HierarchyTextsFollowEveryChangeBelowAnElement) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      document.body.insertAdjacentHTML('afterbegin',
        '<div id="top"><p id="mid">ab<span><i id="deep">deep</i></span></p>' +
        '<p id="moved">moved</p></div>');
      window.q = (s) => document.querySelector(s);
      0)"));
  const char* steps[] = {
      "0",
      "q('#deep').firstChild.data = 'deep changed'",
      "q('#deep').firstChild.appendData('!')",
      "const b = document.createElement('b'); b.textContent = 'added'; q('#mid').append(b)",
      "q('#mid').firstChild.splitText(1)",
      "q('#mid').normalize()",
      "window.out = q('#moved'); out.remove()",
      "out.firstChild.data = 'changed while out'",
      "q('#top').append(out)",
      "for (let i = 0; i < 12000; ++i) q('#deep').firstChild.data = 'many ' + i",
      "q('#mid').innerHTML = '<i id=\"deep\">again</i>'",
      "q('#top').textContent = 'flat'",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(driver_->Evaluate(TestContext(), std::string("{") + step + "}; 0"));
    auto tree = driver_->Hierarchy(TestContext());
    ASSERT_TRUE(tree) << tree.error().message();
    EXPECT_EQ(*tree, WholeTree());
  }
}

int64_t IndexOf(simdjson::dom::element node, std::string_view id, int64_t& next);

// What is not rendered is reported hidden; below an element without a box
// nothing can be rendered, so that is left out. Below a visibility hidden
// element, one that shows again is visible, and a drop-down's option groups
// keep their options.
TEST_F(WebDriverTest, HierarchyLeavesOutWhatAnElementWithoutABoxHolds) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      document.body.insertAdjacentHTML('afterbegin',
        '<div id="none" style="display:none"><button id="in-none">A</button></div>' +
        '<details id="shut"><summary id="sum">S</summary><p id="in-shut"><b id="below-shut">B</b></p></details>' +
        '<div id="veiled" style="visibility:hidden"><span id="in-veiled">C</span>' +
        '<span id="shown" style="visibility:visible">D</span></div>' +
        '<select id="menu"><optgroup id="group" label="G"><option id="opt">E</option>' +
        '</optgroup></select>');)"));
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(*text).get(root));
  struct Case {
    std::string id, visible, hidden;
  } cases[] = {
      {"none", "null", "true"},      {"sum", "true", "null"},     {"veiled", "null", "true"},
      {"in-veiled", "null", "true"}, {"shown", "true", "null"},   {"menu", "true", "null"},
      {"in-shut", "null", "true"},   {"opt", "<any>", "<any>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto node = FindNode(root, c.id);
    ASSERT_TRUE(node);
    if (c.visible != "<any>") EXPECT_EQ(Flag(*node, "visible"), c.visible);
    if (c.hidden != "<any>") EXPECT_EQ(Flag(*node, "hidden"), c.hidden);
  }
  EXPECT_FALSE(FindNode(root, "in-none"));
  EXPECT_FALSE(FindNode(root, "below-shut"));
  // The tree the page kept for taps is the one reported: the elements after
  // a left-out part keep their index.
  int64_t next = 0;
  int64_t index = IndexOf(root, "go", next);
  ASSERT_GE(index, 0);
  auto tap = driver_->TapElement(TestContext(), index, 60, 40);
  ASSERT_TRUE(tap) << tap.error().message();
  EXPECT_EQ(tap->hit_id, "go");
}

// The elements of a tree in pre-order.
void PreOrder(simdjson::dom::element node, std::vector<simdjson::dom::element>& out) {
  out.push_back(node);
  simdjson::dom::array children;
  if (node["children"].get_array().get(children)) return;
  for (auto child : children) PreOrder(child, out);
}

// The walk takes an element's attributes part by part and leaves out the
// look-ups an element without attributes cannot need; what it reports of
// each element is what selectors and taps judge it by. The page mixes
// elements with and without attributes, a handler set as a property only,
// texts to trim, fields of every kind, parts that are not rendered and
// edges too far out to be plain integers.
TEST_F(WebDriverTest, HierarchyReportsWhatSelectorsAndTapsSeeOfEveryElement) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"js(
      document.body.insertAdjacentHTML('afterbegin',
        '<section><p>  \n plain  text \u00a0 </p><p></p><span> </span>' +
        '<b id="">empty id</b><i title="t" alt="a">titled</i><u aria-label="" title="t2">u</u>' +
        '<div role="button">no id</div><em onclick="0">by attribute</em><strong>by property</strong>' +
        '<input value="typed"><input type="password" value="secret"><input type="checkbox">' +
        '<input type="HIDDEN" value="h"><textarea>area</textarea>' +
        '<select><option>o1</option><option selected>o2</option></select>' +
        '<div style="visibility:hidden"><span>veiled</span><span style="visibility:visible">back</span></div>' +
        '<div style="display:none"><b>gone</b></div>' +
        '<div style="content-visibility:hidden"><b>skipped</b></div>' +
        '<div style="transform:scale(1e20)">far out</div>' +
        '<div style="position:absolute;left:-30.6px;top:-10.4px;width:5px;height:5px"></div>' +
        '<p>' + 'z'.repeat(150) + '<b>' + 'y'.repeat(49) + '\u{1F600}</b>tail</p></section>');
      document.querySelector('strong').onclick = () => {};
      0)js"));
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  auto seen = driver_->Evaluate(TestContext(), TreeAttributesScript());
  ASSERT_TRUE(seen) << seen.error().message();
  simdjson::dom::parser tree_parser, seen_parser;
  simdjson::dom::element root;
  simdjson::dom::array attributes;
  ASSERT_FALSE(tree_parser.parse(*text).get(root));
  ASSERT_FALSE(seen_parser.parse(*seen).get_array().get(attributes));
  std::vector<simdjson::dom::element> nodes;
  PreOrder(root, nodes);
  ASSERT_EQ(nodes.size(), attributes.size());
  size_t i = 0;
  for (auto want : attributes) {
    auto node = nodes[i++];
    SCOPED_TRACE(simdjson::minify(want));
    simdjson::dom::object got;
    ASSERT_FALSE(node["attributes"].get_object().get(got));
    EXPECT_EQ(got.size(), want.get_object().size());
    for (auto [key, value] : want.get_object()) {
      EXPECT_EQ(Attr(node, key), std::string(value.get_string().value())) << key;
    }
  }

  // Flags the attributes do not show, by text and class ("" for any).
  struct Case {
    std::string text, cls, clickable, visible, hidden;
  } cases[] = {
      {"by attribute", "em", "true", "true", "null"},
      {"by property", "strong", "true", "true", "null"},
      {"no id", "div", "true", "true", "null"},
      {"titled", "i", "null", "true", "null"},
      {"veiled", "span", "null", "null", "true"},
      {"back", "span", "null", "true", "null"},
      {"far out", "div", "null", "true", "null"},
      // Without a box: reported, and what it holds left out.
      {"gone", "div", "null", "null", "true"},
      // The skipped content of a content-visibility hidden one.
      {"skipped", "div", "null", "", "null"},
      {"skipped", "b", "null", "null", "true"},
  };
  auto find = [&](std::string_view text, std::string_view cls) {
    return std::find_if(nodes.begin(), nodes.end(), [&](auto n) {
      return Attr(n, "text") == text && Attr(n, "class") == cls;
    });
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " " + c.cls);
    auto node = find(c.text, c.cls);
    ASSERT_NE(node, nodes.end());
    EXPECT_EQ(Flag(*node, "clickable"), c.clickable);
    if (!c.visible.empty()) EXPECT_EQ(Flag(*node, "visible"), c.visible);
    EXPECT_EQ(Flag(*node, "hidden"), c.hidden);
  }
  EXPECT_EQ(find("gone", "b"), nodes.end());
}

// The walk kept in the document is the driver's own: a page cannot put
// another in its place. A tab that never loaded a page has no walk kept and
// is walked all the same.
TEST_F(WebDriverTest, HierarchyWalkKeptInTheDocumentStaysTheDriversOwn) {
  EXPECT_EQ(Eval("typeof globalThis.__marrowtideHierarchy"), "\"function\"");
  EXPECT_EQ(Eval(R"(
      globalThis.__marrowtideHierarchy = () => '[["body"],0,0,0]';
      let threw = false;
      try {
        Object.defineProperty(globalThis, '__marrowtideHierarchy', {value: () => 'x'});
      } catch (e) { threw = true; }
      threw)"),
            "true");
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_NE(text->find(R"("resource-id":"go")"), std::string::npos);

  auto fresh = StartDriver();
  ASSERT_TRUE(fresh);
  EXPECT_EQ(fresh->Evaluate(TestContext(), "typeof globalThis.__marrowtideHierarchy").value_or(""),
            "\"undefined\"");
  auto bare = fresh->Hierarchy(TestContext());
  ASSERT_TRUE(bare) << bare.error().message();
  EXPECT_NE(bare->find(R"("class":"body"},"children":[])"), std::string::npos) << *bare;
}

TEST_F(WebDriverTest, TapLandsOnTheElementAtItsHierarchyCentre) {
  // [10,20,110,60]: the centre is (60, 40).
  ASSERT_TRUE(driver_->Tap(TestContext(), 60, 40));
  EXPECT_EQ(Eval("clicks"), R"(["go"])");
  ASSERT_TRUE(driver_->Tap(TestContext(), 400, 300));  // on the pad, not the button
  EXPECT_EQ(Eval("clicks"), R"(["go"])");
}

// The pre-order index of the node whose resource-id is id, or -1.
int64_t IndexOf(simdjson::dom::element node, std::string_view id, int64_t& next) {
  int64_t mine = next++;
  std::string_view rid;
  if (!node.at_pointer("/attributes/resource-id").get_string().get(rid) && rid == id) return mine;
  simdjson::dom::array children;
  if (node["children"].get_array().get(children)) return -1;
  for (auto child : children) {
    if (int64_t found = IndexOf(child, id, next); found >= 0) return found;
  }
  return -1;
}

// An element of the last hierarchy is tapped itself: scrolled into view
// when it lies below the viewport, and reported missing once it has gone.
TEST_F(WebDriverTest, TapElementTapsThatElementBroughtIntoView) {
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(*text).get(root));
  auto index = [&](std::string_view id) {
    int64_t next = 0;
    return IndexOf(root, id, next);
  };
  // #far is at top 3000, far below the 800 pixels of the viewport.
  auto tap = driver_->TapElement(TestContext(), index("far"), 50, 3015);
  ASSERT_TRUE(tap) << tap.error().message();
  EXPECT_TRUE(tap->scrolled);
  EXPECT_GT(tap->y, 0);
  EXPECT_LT(tap->y, 800);
  EXPECT_EQ(tap->hit_id, "far");
  EXPECT_EQ(tap->hit_text, "Far");
  EXPECT_EQ(Eval("clicks"), R"(["far"])");

  // A cover over #go takes the tap; the result says so.
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      scrollTo(0, 0);
      const cover = document.createElement('div');
      cover.id = 'cover';
      cover.style.cssText = 'position:absolute;left:0;top:0;width:200px;height:100px';
      document.body.appendChild(cover);)"));
  tap = driver_->TapElement(TestContext(), index("go"), 60, 40);
  ASSERT_TRUE(tap) << tap.error().message();
  EXPECT_FALSE(tap->scrolled);
  EXPECT_EQ(tap->x, 60);
  EXPECT_EQ(tap->y, 40);
  EXPECT_EQ(tap->hit_id, "cover");
  EXPECT_EQ(Eval("clicks"), R"(["far"])");

  struct Case {
    std::string change, id, message;
  } gone[] = {
      {"document.getElementById('go').remove()", "go", "the element has left the document"},
      {"document.getElementById('name').style.visibility = 'hidden'", "name",
       "the element is hidden"},
  };
  for (const auto& c : gone) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(driver_->Evaluate(TestContext(), c.change));
    tap = driver_->TapElement(TestContext(), index(c.id), 1, 1);
    ASSERT_FALSE(tap);
    EXPECT_TRUE(Is(tap.error(), ErrorCode::kTargetMissing));
    EXPECT_EQ(tap.error().message(),
              fmt::format("element {} is not on the screen: {}", index(c.id), c.message));
  }
  // In the next document, the tree's elements are gone.
  ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), false));
  tap = driver_->TapElement(TestContext(), index("far"), 1, 1);
  ASSERT_FALSE(tap);
  EXPECT_EQ(tap.error().message(),
            fmt::format("element {} is not on the screen: the page has changed", index("far")));
}

// The viewport, the pictures and the hierarchy share one size.
TEST_F(WebDriverTest, ViewportPicturesAndHierarchyAgree) {
  EXPECT_EQ(Eval("[innerWidth, innerHeight, devicePixelRatio]"), "[1280,800,1]");
  auto img = driver_->Screenshot(TestContext());
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 1280);
  EXPECT_EQ(img->height, 800);
  auto text = driver_->Hierarchy(TestContext());
  ASSERT_TRUE(text) << text.error().message();
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  ASSERT_FALSE(parser.parse(*text).get(root));
  // The body (margin 0) spans the viewport's width.
  EXPECT_THAT(Attr(root, "bounds"), ::testing::StartsWith("[0,0,1280,"));
  EXPECT_EQ(Flag(root, "visible"), "true");
  auto far = FindNode(root, "far");
  ASSERT_TRUE(far);
  EXPECT_EQ(Flag(*far, "visible"), "null");  // below the fold
  EXPECT_EQ(Flag(*far, "hidden"), "null");

  // Another size, as --viewport sets it.
  auto other = Driver::Start(Context::Background().WithTimeout(60s),
                             {.viewport = {.width = 800, .height = 600}});
  ASSERT_TRUE(other) << other.error().message();
  ASSERT_TRUE((*other)->Launch(TestContext(), PageUrl("page.html"), false));
  img = (*other)->Screenshot(TestContext());
  ASSERT_TRUE(img) << img.error().message();
  EXPECT_EQ(img->width, 800);
  EXPECT_EQ(img->height, 600);
  auto size = (*other)->Evaluate(TestContext(), "[innerWidth, innerHeight]");
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, "[800,600]");
}

TEST(WebDriver, ViewportTexts) {
  struct Case {
    std::string text;
    std::optional<Viewport> want;
  } cases[] = {
      {"1280x800", Viewport{1280, 800}}, {"1x1", Viewport{1, 1}},
      {"10000x10000", Viewport{10000, 10000}}, {"10001x10", std::nullopt},
      {"0x800", std::nullopt}, {"1280", std::nullopt}, {"1280X800", std::nullopt},
      {"-5x5", std::nullopt}, {"5x", std::nullopt}, {" 5x5", std::nullopt},
      {"99999999999x1", std::nullopt},
  };
  for (const auto& c : cases) {
    auto v = ParseViewport(c.text);
    if (c.want) {
      ASSERT_TRUE(v) << c.text;
      EXPECT_EQ(*v, *c.want) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_EQ(v.error().message(),
                "viewport \"" + c.text + "\": want WIDTHxHEIGHT in CSS pixels, such as 1280x800");
    }
  }
}

TEST_F(WebDriverTest, TapSelectorResolvesHierarchyAndBrowserSelectors) {
  for (std::string sel : {"id:go", "text:Go", "#go", "//button[@id='go']"}) {
    SCOPED_TRACE(sel);
    ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), false));
    auto st = driver_->TapSelector(TestContext(), sel);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(Eval("clicks"), R"(["go"])");
  }
  // An element below the fold is scrolled into view first.
  for (std::string sel : {"id:far", "#far"}) {
    SCOPED_TRACE(sel);
    ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), false));
    auto st = driver_->TapSelector(TestContext(), sel);
    ASSERT_TRUE(st) << st.error().message();
    EXPECT_EQ(Eval("clicks"), R"(["far"])");
  }
  ASSERT_TRUE(driver_->TapSelector(TestContext(), "desc:Your name"));
  EXPECT_EQ(Eval("document.activeElement.id"), R"("name")");
}

TEST_F(WebDriverTest, TapSelectorGivesUpOnSelectorsThatMatchNothing) {
  for (std::string sel : {"id:nope", "#nope", "desc:nobody"}) {
    SCOPED_TRACE(sel);
    auto start = Clock::now();
    auto st = driver_->TapSelector(TestContext(), sel);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), "selector \"" + sel + "\" did not return any nodes");
    EXPECT_LT(Clock::now() - start, kSelectorTimeout + 2s);
  }
  // The caller's context ends the search earlier, with its own error.
  auto st = driver_->TapSelector(Context::Background().WithTimeout(100ms), "id:nope");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
}

TEST_F(WebDriverTest, TypingAndKeysReachTheFocusedElement) {
  ASSERT_TRUE(driver_->Tap(TestContext(), 100, 95));  // the input
  ASSERT_TRUE(driver_->InputText(TestContext(), "hello wörld"));
  EXPECT_EQ(Eval("document.getElementById('name').value"), R"("hello wörld")");
  // Text arrives as one insertion: no key events, one input event.
  EXPECT_EQ(Eval("keys.length"), "0");
  EXPECT_EQ(Eval("inputs"), "1");

  ASSERT_TRUE(driver_->PressKey(TestContext(), "back"));
  EXPECT_EQ(Eval("document.getElementById('name').value"), R"("hello wörl")");

  ASSERT_TRUE(driver_->Evaluate(TestContext(), "keys.length = 0"));
  for (std::string key : {"back", "tab", "up", "down", "left", "right", "home", "enter"}) {
    auto st = driver_->PressKey(TestContext(), key);
    ASSERT_TRUE(st) << key << ": " << st.error().message();
  }
  EXPECT_EQ(
      Eval("JSON.stringify(keys.filter(k => k[0] === 'keydown'))"),
      R"("[[\"keydown\",\"Backspace\",\"Backspace\",8],[\"keydown\",\"Tab\",\"Tab\",9],)"
      R"([\"keydown\",\"ArrowUp\",\"ArrowUp\",38],[\"keydown\",\"ArrowDown\",\"ArrowDown\",40],)"
      R"([\"keydown\",\"ArrowLeft\",\"ArrowLeft\",37],[\"keydown\",\"ArrowRight\",\"ArrowRight\",39],)"
      R"([\"keydown\",\"\",\"\",0],[\"keydown\",\"Enter\",\"Enter\",13]]")");
  // Enter alone sends the character between down and up.
  EXPECT_EQ(Eval("JSON.stringify(keys.slice(-3).map(k => k[0] + ':' + k[1]))"),
            R"("[\"keydown:Enter\",\"keypress:Enter\",\"keyup:Enter\"]")");

  auto st = driver_->PressKey(TestContext(), "fly");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "unsupported key: \"fly\"");
}

TEST_F(WebDriverTest, SwipeDispatchesMovesByDuration) {
  struct Case {
    Duration duration;
    int moves;
  };
  for (auto [duration, moves] :
       {Case{0ms, 3}, Case{10ms, 3}, Case{250ms, 15}, Case{std::chrono::microseconds(1900), 3}}) {
    SCOPED_TRACE(duration.count());
    ASSERT_TRUE(driver_->Evaluate(TestContext(), "pointer.length = 0"));
    ASSERT_TRUE(driver_->Swipe(TestContext(), 320, 300, 380, 240, duration));
    EXPECT_EQ(Eval("pointer.length"), std::to_string(moves + 2));
    EXPECT_EQ(Eval("pointer.filter(p => p[0] === 'pointermove').length"), std::to_string(moves));
  }
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "pointer.length = 0"));
  ASSERT_TRUE(driver_->Swipe(TestContext(), 320, 300, 380, 240, 0ms));
  EXPECT_EQ(Eval("JSON.stringify(pointer)"),
            R"("[[\"pointerdown\",320,300],[\"pointermove\",340,280],)"
            R"([\"pointermove\",360,260],[\"pointermove\",380,240],[\"pointerup\",380,240]]")");
}

TEST_F(WebDriverTest, SwipeFromOutsideEveryElementDoesNothing) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "pointer.length = 0"));
  ASSERT_TRUE(driver_->Swipe(TestContext(), -50, -50, 400, 300, 250ms));
  EXPECT_EQ(Eval("pointer.length"), "0");
}

TEST_F(WebDriverTest, ConsoleCallsBecomeLogEntries) {
  auto before = WallClock::now();
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(
      console.log("a", 1, {k: 1});
      console.error("bad", null, true);
      console.warn("careful");
      console.info("fyi", undefined, 2.5);
      console.debug("details");
      console.table("other");
      console.assert(false, "broken"))"));
  std::vector<LogEntry> logs;
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    logs = *driver_->RecentLogs(TestContext(), before, "");
    if (logs.size() >= 7) break;
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> got;
  for (const auto& e : logs) {
    got.push_back(e.level + " " + e.tag + " " + e.message);
    EXPECT_GE(
        e.unix_millis,
        std::chrono::duration_cast<std::chrono::milliseconds>(before.time_since_epoch()).count());
  }
  EXPECT_THAT(got, ElementsAre("I console a 1", "E console bad  true", "W console careful",
                               "I console fyi 2.5", "D console details", "I console other",
                               "E console broken"));

  std::vector<std::string> severe;
  auto warnings = driver_->RecentLogs(TestContext(), before, "W");
  for (const auto& e : *warnings) severe.push_back(e.level);
  EXPECT_THAT(severe, ElementsAre("E", "W", "E"));
  EXPECT_TRUE(driver_->RecentLogs(TestContext(), WallClock::now() + 1h, "")->empty());
}

TEST_F(WebDriverTest, MetricsComeFromPerformanceMemory) {
  auto m = driver_->Metrics(TestContext(), "ignored");
  ASSERT_TRUE(m);
  EXPECT_GT(m->heap_bytes, 0);
  EXPECT_GE(m->total_memory_bytes, m->heap_bytes);
  EXPECT_EQ(m->cpu_percent, 0);
}

TEST_F(WebDriverTest, ScreenshotIsAPngOfTheViewport) {
  auto img = driver_->Screenshot(TestContext());
  ASSERT_TRUE(img) << img.error().message();
  ASSERT_GE(img->png.size(), 24u);
  EXPECT_EQ(img->png.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(std::to_string(img->width), Eval("Math.round(innerWidth * devicePixelRatio)"));
  EXPECT_EQ(std::to_string(img->height), Eval("Math.round(innerHeight * devicePixelRatio)"));
}

TEST_F(WebDriverTest, CapturesMayRunTogether) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      if (!driver_->Hierarchy(TestContext())) ++failures;
    });
    threads.emplace_back([&] {
      if (!driver_->Screenshot(TestContext())) ++failures;
    });
    threads.emplace_back([&] {
      if (driver_->Metrics(TestContext(), "")->empty()) ++failures;
    });
    threads.emplace_back([&] {
      if (!driver_->RecentLogs(TestContext(), {}, "E")) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(WebDriverTest, WaitForIdleWaitsForABodyWithinItsContext) {
  EXPECT_TRUE(driver_->WaitForIdle(TestContext(), 1s));
  ASSERT_TRUE(driver_->Evaluate(TestContext(), "document.body.remove()"));
  auto tree = driver_->Hierarchy(TestContext());
  ASSERT_FALSE(tree);
  EXPECT_THAT(tree.error().message(),
              HasSubstr("hierarchy: Uncaught TypeError: the document has no body"));
  auto start = Clock::now();
  auto st = driver_->WaitForIdle(Context::Background().WithTimeout(200ms), 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 2s);
  // Without a deadline of its own, the timeout bounds the wait.
  start = Clock::now();
  st = driver_->WaitForIdle(Context::Background(), 200ms);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context deadline exceeded");
  EXPECT_LT(Clock::now() - start, 2s);
  ASSERT_TRUE(driver_->Evaluate(
      TestContext(), "document.documentElement.appendChild(document.createElement('body'))"));
  EXPECT_TRUE(driver_->WaitForIdle(TestContext(), 1s));
}

TEST_F(WebDriverTest, LaunchReportsPagesThatDoNotLoad) {
  auto st = driver_->Launch(TestContext(), PageUrl("missing.html"), false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "page load error net::ERR_FILE_NOT_FOUND");

  auto listener = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  uint16_t port = (*listener)->port();
  (void)(*listener)->Close();
  listener->reset();
  st = driver_->Launch(TestContext(), fmt::format("http://127.0.0.1:{}/", port), false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "page load error net::ERR_CONNECTION_REFUSED");
}

TEST_F(WebDriverTest, DialogsAreAcceptedSoThePageGoesOn) {
  ASSERT_TRUE(driver_->TapSelector(TestContext(), "id:ask"));
  auto r = driver_->Evaluate(Context::Background().WithTimeout(5s), "answers");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "[true]");
}

TEST(WebDriver, LaunchGivesUpOnAPageThatNeverLoads) {
  auto d = Driver::Start(TestContext(), {.load_timeout = 500ms});
  ASSERT_TRUE(d) << d.error().message();
  // Connections wait in the backlog; no one ever answers them.
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto start = Clock::now();
  auto st =
      (*d)->Launch(TestContext(), fmt::format("http://127.0.0.1:{}/", (*listener)->port()), false);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "page load error timed out after 500ms");
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST_F(WebDriverTest, LaunchWithClearStateWipesStorage) {
  ASSERT_TRUE(driver_->Evaluate(
      TestContext(), "localStorage.setItem('k', 'v'); sessionStorage.setItem('s', 'v')"));
  ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), false));
  EXPECT_EQ(Eval("localStorage.getItem('k')"), R"("v")");
  auto st = driver_->Launch(TestContext(), PageUrl("page.html"), true);
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(Eval("localStorage.getItem('k')"), "null");
}

TEST_F(WebDriverTest, LaunchWithClearStateForgetsTheConsoleOfThePageBefore) {
  ASSERT_TRUE(driver_->Evaluate(TestContext(), R"(console.error("from the page before"))"));
  auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline && driver_->RecentLogs(TestContext(), {}, "")->empty()) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(driver_->RecentLogs(TestContext(), {}, "")->empty());
  // Without clearing, the lines stay: a run's own page keeps its history.
  ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), false));
  EXPECT_FALSE(driver_->RecentLogs(TestContext(), {}, "")->empty());
  ASSERT_TRUE(driver_->Launch(TestContext(), PageUrl("page.html"), true));
  EXPECT_TRUE(driver_->RecentLogs(TestContext(), {}, "")->empty());
}

TEST_F(WebDriverTest, ClearStateThatThrowsSaysSoTwice) {
  ASSERT_TRUE(driver_->Evaluate(
      TestContext(), "Storage.prototype.clear = () => { throw new Error('refused'); }"));
  auto st = driver_->Launch(TestContext(), PageUrl("page.html"), true);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "clear storage: clear storage: Uncaught Error: refused");
}

TEST(WebDriver, ClearStateOnAFreshTabSucceeds) {
  auto d = StartDriver();
  ASSERT_TRUE(d);
  auto st = d->Launch(TestContext(), PageUrl("page.html"), true);
  EXPECT_TRUE(st) << st.error().message();
}

TEST(WebDriver, TerminateEndsTheBrowserAndLaterCallsFail) {
  auto d = StartDriver();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Launch(TestContext(), PageUrl("page.html"), false));
  EXPECT_TRUE(d->Health(TestContext())->ready);
  pid_t pid = d->browser_pid();
  std::string profile = d->profile_dir();

  EXPECT_TRUE(d->Terminate(Context::Background().WithTimeout(5s)));
  EXPECT_TRUE(d->Terminate(Context::Background()));  // a second time is harmless
  auto h = d->Health(TestContext());
  EXPECT_FALSE(h->ready);
  EXPECT_EQ(h->version, "chrome");
  EXPECT_EQ(h->platform, "web");
  auto st = d->Tap(TestContext(), 1, 1);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "context canceled");
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(WebDriver, ABrowserThatCrashesFailsCallsAndLeavesNothingBehind) {
  auto d = StartDriver();
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->Launch(TestContext(), PageUrl("page.html"), false));
  pid_t pid = d->browser_pid();
  std::string profile = d->profile_dir();
  ASSERT_EQ(kill(pid, SIGKILL), 0);

  Result<std::string> r;
  auto deadline = Clock::now() + 15s;
  do {
    r = d->Hierarchy(TestContext());
  } while (r && Clock::now() < deadline);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hierarchy: browser exited: signal: killed");
  EXPECT_FALSE(d->Health(TestContext())->ready);
  EXPECT_FALSE(d->WaitForIdle(TestContext(), 1s));
  EXPECT_FALSE(d->TapSelector(TestContext(), "id:go"));
  EXPECT_TRUE(d->Terminate(TestContext()));
  EXPECT_TRUE(GroupGone(pid));
  EXPECT_FALSE(std::filesystem::exists(profile));
}

TEST(WebDriver, APageStuckInAScriptFailsCallsInsteadOfHangingThem) {
  auto d = Driver::Start(TestContext(), {.call_timeout = 2s});
  ASSERT_TRUE(d) << d.error().message();
  ASSERT_TRUE((*d)->Launch(TestContext(), PageUrl("page.html"), false));
  ASSERT_TRUE((*d)->Evaluate(TestContext(), "setTimeout(() => { for (;;) {} }, 0)"));
  auto start = Clock::now();
  auto r = (*d)->Hierarchy(Context::Background());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "hierarchy: browser did not answer Runtime.evaluate within 2s");
  EXPECT_LT(Clock::now() - start, 8s);
  pid_t pid = (*d)->browser_pid();
  EXPECT_TRUE((*d)->Terminate(Context::Background()));
  EXPECT_TRUE(GroupGone(pid));
}

TEST(WebDriver, TheBrowserDiesWithTheProgram) {
  auto helper = Process::Start({.argv = {MT_ORPHAN_HELPER}, .stderr_mode = Stdio::kInherit});
  ASSERT_TRUE(helper) << helper.error().message();
  std::string line;
  auto deadline = Clock::now() + 60s;
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    if (!WaitFd(Context::Background().WithTimeout(1s), (*helper)->stdout_fd(), POLLIN)) continue;
    char buf[64];
    ssize_t n = read((*helper)->stdout_fd(), buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  pid_t browser = static_cast<pid_t>(std::atoi(line.c_str()));
  ASSERT_GT(browser, 0) << "helper said: " << line;
  EXPECT_FALSE(GroupGone(browser));

  (*helper)->Kill(SIGKILL);  // no clean-up runs in the helper
  ASSERT_TRUE((*helper)->Wait(Context::Background().WithTimeout(10s)));
  deadline = Clock::now() + 15s;
  while (!GroupGone(browser) && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(GroupGone(browser));
  // Nothing ran the killed program's clean-up, so its profile is left.
  std::string profile = line.substr(line.find(' ') + 1);
  profile.resize(profile.find('\n'));
  ASSERT_TRUE(profile.starts_with(TempDir().string() + "/marrowtide-chrome-")) << profile;
  std::filesystem::remove_all(profile);
}

// The browser refuses a capture now and then when it has no frame to give
// (seen just after a load): a few refusals are tried past, a browser that
// keeps refusing fails the capture within the bound, naming the reason.
TEST(WebDriver, ACaptureTheBrowserRefusesIsAskedAgainForAWhile) {
  std::string fake = (std::filesystem::current_path() / "testdata/refusing_browser.py").string();
  struct Case {
    std::string name, refusals;
    bool pictured;
  };
  const Case cases[] = {
      {"refused three times", "3", true},
      {"refused every time", "1000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(setenv("REFUSE_CAPTURES", c.refusals.c_str(), 1), 0);
    auto d = Driver::Start(TestContext(), {.browser = fake});
    unsetenv("REFUSE_CAPTURES");
    ASSERT_TRUE(d) << d.error().message();
    auto start = Clock::now();
    auto img = (*d)->Screenshot(TestContext());
    if (c.pictured) {
      ASSERT_TRUE(img) << img.error().message();
      EXPECT_EQ(img->width, 1);
      EXPECT_EQ(img->height, 1);
    } else {
      ASSERT_FALSE(img);
      EXPECT_EQ(img.error().message(), "screenshot: Unable to capture screenshot (-32000)");
      EXPECT_GE(Clock::now() - start, kCaptureRefusedRetry);
      EXPECT_LT(Clock::now() - start, kCaptureRefusedRetry + 10s);
    }
  }
}

TEST(WebDriver, AMissingBrowserSaysWhereItLooked) {
  auto d = Driver::Start(TestContext(), {.search_path = "/nonexistent"});
  ASSERT_FALSE(d);
  EXPECT_THAT(
      d.error().message(),
      HasSubstr("looked for chromium, chromium-browser, google-chrome in $PATH (/nonexistent)"));
  EXPECT_THAT(d.error().message(), HasSubstr("apt-get install chromium"));
}

}  // namespace
}  // namespace marrowtide::driver::chrome
