// Typing as users type: the caret after the field's content, replace, and
// the editing keys, in real Chromium on testdata/typing.html.
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {
namespace {

using namespace std::chrono_literals;

Context TestContext() { return Context::Background().WithTimeout(60s); }

class WebTypingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto d = Driver::Start(Context::Background().WithTimeout(60s), {});
    ASSERT_TRUE(d) << d.error().message();
    driver_ = d->release();
  }
  static void TearDownTestSuite() {
    delete driver_;
    driver_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(driver_);
    std::string url =
        "file://" + (std::filesystem::current_path() / "testdata" / "typing.html").string();
    auto st = driver_->Launch(TestContext(), url, false);
    ASSERT_TRUE(st) << st.error().message();
  }
  std::string Eval(std::string_view expr) {
    auto r = driver_->Evaluate(TestContext(), expr);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : "";
  }
  // Taps (x, y), places the caret and types, as an inputText does.
  void Type(int x, int y, const std::string& text, bool replace) {
    ASSERT_TRUE(driver_->Tap(TestContext(), x, y));
    auto st = driver_->PlaceCaret(TestContext(), replace);
    ASSERT_TRUE(st) << st.error().message();
    ASSERT_TRUE(driver_->InputText(TestContext(), text));
  }
  static Driver* driver_;
};
Driver* WebTypingTest::driver_ = nullptr;

// A tap in the middle of "padded" put the caret there; the text must go
// after the content, and replace must leave the text alone.
TEST_F(WebTypingTest, TextGoesAfterTheContentOrReplacesIt) {
  struct Case {
    int x, y;
    bool replace;
    std::string text;
    std::string value_expr;
    std::string want;
  };
  const std::string field = "document.getElementById('field').value";
  const std::string area = "document.getElementById('area').value";
  const std::string edit = "document.getElementById('edit').textContent";
  const std::string num = "document.getElementById('num').value";
  for (const Case& c : std::vector<Case>{
           {50, 35, false, " more", field, R"("padded more")"},
           {50, 35, true, "new", field, R"("new")"},
           {50, 95, false, "!", area, R"("two\nlines!")"},
           {50, 95, true, "one", area, R"("one")"},
           {40, 185, false, "er", edit, R"("richer")"},
           {40, 185, true, "plain", edit, R"("plain")"},
           // A number field keeps no caret: replace selects it whole.
           {50, 245, true, "7", num, R"("7")"},
       }) {
    SetUp();
    Type(c.x, c.y, c.text, c.replace);
    EXPECT_EQ(Eval(c.value_expr), c.want) << c.value_expr << " replace=" << c.replace;
  }
}

TEST_F(WebTypingTest, TheEditingKeys) {
  Type(50, 35, "", false);  // the caret after "padded", two to the left: padd|ed
  ASSERT_TRUE(driver_->PressKey(TestContext(), "left"));
  ASSERT_TRUE(driver_->PressKey(TestContext(), "left"));
  ASSERT_TRUE(driver_->PressKey(TestContext(), "delete"));  // the one after the caret
  EXPECT_EQ(Eval("document.getElementById('field').value"), R"("paddd")");
  ASSERT_TRUE(driver_->PressKey(TestContext(), "back"));  // Backspace: the one before
  EXPECT_EQ(Eval("document.getElementById('field').value"), R"("padd")");

  ASSERT_TRUE(driver_->PressKey(TestContext(), "selectAll"));
  ASSERT_TRUE(driver_->InputText(TestContext(), "all new"));
  EXPECT_EQ(Eval("document.getElementById('field').value"), R"("all new")");

  ASSERT_TRUE(driver_->Evaluate(TestContext(), "keys.length = 0"));
  ASSERT_TRUE(driver_->PressKey(TestContext(), "escape"));
  ASSERT_TRUE(driver_->PressKey(TestContext(), "selectAll"));
  EXPECT_EQ(Eval("JSON.stringify(keys.filter(k => k[0] === 'keydown'))"),
            R"("[[\"keydown\",\"Escape\",\"Escape\",27,false],[\"keydown\",\"a\",\"KeyA\",65,true]]")");
}

}  // namespace
}  // namespace marrowtide::driver::chrome
