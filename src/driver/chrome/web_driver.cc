#include "driver/chrome/web_driver.h"

#include <openssl/evp.h>
#include <poll.h>
#include <simdjson.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "agent/webagent/web_agent.h"
#include "base/json.h"
#include "base/text.h"
#include "driver/chrome/browser.h"
#include "driver/chrome/cdp_client.h"
#include "driver/chrome/cdp_events.h"
#include "driver/chrome/cdp_json.h"
#include "driver/chrome/hierarchy_form.h"
#include "driver/chrome/scripts.h"

namespace marrowtide::driver::chrome {

namespace dom = simdjson::dom;

namespace {

// Starting the browser and opening its tab, together.
constexpr auto kStartTimeout = std::chrono::seconds(60);

struct Key {
  std::string_view key;
  std::string_view code;
  int vk;
  bool enter;  // sends a char event with "\r" between down and up
  int modifiers = 0;          // the protocol's bits: 2 is Ctrl
  std::string_view command;   // an editing command the key stands for
};

// The keys PressKey knows, by the names the spec uses. "back" is
// Backspace: a page has no system back key.
const std::pair<std::string_view, Key> kKeyMap[] = {
    {"back", {"Backspace", "Backspace", 8, false}},
    {"escape", {"Escape", "Escape", 27, false}},
    {"delete", {"Delete", "Delete", 46, false}},
    // Ctrl+A as a user presses it; the command makes it select on every
    // platform's key bindings.
    {"selectAll", {"a", "KeyA", 65, false, 2, "selectAll"}},
    {"home", {"", "", 0, false}},
    {"enter", {"Enter", "Enter", 13, true}},
    {"tab", {"Tab", "Tab", 9, false}},
    {"up", {"ArrowUp", "ArrowUp", 38, false}},
    {"down", {"ArrowDown", "ArrowDown", 40, false}},
    {"left", {"ArrowLeft", "ArrowLeft", 37, false}},
    {"right", {"ArrowRight", "ArrowRight", 39, false}},
};

Result<std::string> DecodeBase64(std::string_view b64) {
  std::string out(b64.size() / 4 * 3 + 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(b64.data()),
                          static_cast<int>(b64.size()));
  if (n < 0) return Errorf("invalid base64 data");
  size_t len = static_cast<size_t>(n);
  for (size_t i = b64.size(); i > 0 && b64[i - 1] == '=' && len > 0; --i) --len;
  out.resize(len);
  return out;
}

uint32_t BigEndian32(std::string_view s, size_t at) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(s[at + i])); };
  return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

// The browser's answer when it has no frame to capture at the moment.
bool CaptureRefused(const Error& err) {
  return err.message().find("Unable to capture screenshot") != std::string::npos;
}
constexpr Duration kCaptureRetryInterval = std::chrono::milliseconds(20);

// Uncaught errors kept between two STATEs; a page that throws faster than
// that is summed up in one record instead of growing without bound.
constexpr size_t kMaxThrown = 1000;

}  // namespace

Result<Viewport> ParseViewport(std::string_view text) {
  auto side = [](std::string_view digits) -> std::optional<int> {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    int v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    if (v < 1 || v > kMaxViewportSide) return std::nullopt;
    return v;
  };
  size_t x = text.find('x');
  std::optional<int> w, h;
  if (x != std::string_view::npos) {
    w = side(text.substr(0, x));
    h = side(text.substr(x + 1));
  }
  if (!w || !h) {
    return Errorf("viewport {}: want WIDTHxHEIGHT in CSS pixels, such as 1280x800", Quote(text));
  }
  return Viewport{.width = *w, .height = *h};
}

// The tab as the web agent sees it.
class Driver::AgentPage final : public agent::webagent::Page {
 public:
  explicit AgentPage(Driver* d) : d_(d) {}
  Result<std::string> Evaluate(const Context& ctx, std::string_view expression) override {
    return d_->Evaluate(ctx, expression);
  }
  bool ReportsExceptions() const override { return true; }
  std::vector<Exception> TakeExceptions() override { return d_->TakeExceptions(); }
  bool Crashed() const override { return d_->Crash().has_value(); }
  std::optional<std::string> TakeHeldState() override { return d_->TakeHeldState(); }
  // The pause of a PAUSE that follows the idle wait's hold is already made.
  Status SetAnimationRate(const Context& ctx, double rate) override {
    if (rate == 0 && d_->animations_paused_.load()) return Ok();
    d_->animations_paused_ = false;
    if (auto r = d_->SetTimelineRate(ctx, rate); !r) return std::unexpected(r.error());
    d_->animations_paused_ = rate == 0;
    return Ok();
  }

 private:
  Driver* d_;
};

Driver::Driver(Options opts) : opts_(std::move(opts)), nav_fd_(eventfd(0, EFD_CLOEXEC)) {}

Driver::~Driver() {
  (void)Terminate(Context::Background());
  if (nav_fd_ >= 0) close(nav_fd_);
}

Result<std::unique_ptr<Driver>> Driver::Start(const Context& caller, Options opts) {
  auto ctx = caller.WithTimeout(kStartTimeout);
  std::string exe = opts.browser;
  if (exe.empty()) {
    const char* env_path = std::getenv("PATH");
    auto found = FindBrowser(opts.search_path ? *opts.search_path : env_path ? env_path : "");
    if (!found) return std::unexpected(found.error());
    exe = *found;
  }
  auto d = std::unique_ptr<Driver>(new Driver(std::move(opts)));
  Driver* raw = d.get();
  auto client =
      CdpClient::Launch(ctx, {.executable = exe, .switches = BrowserSwitches(geteuid() == 0)},
                        [raw](const CdpEvent& ev) { raw->OnEvent(ev); });
  if (!client) return std::unexpected(client.error());
  d->client_ = std::move(*client);
  d->profile_dir_ = d->client_->profile_dir().string();

  auto target = d->client_->Call(ctx, "Target.createTarget", R"({"url":"about:blank"})");
  if (!target) return Wrap(target.error(), "open tab");
  auto parsed = Parse(*target);
  if (!parsed) return Wrap(parsed.error(), "open tab");
  d->target_id_ = StringAt((*parsed)->root, "/targetId");

  JsonWriter attach;
  attach.BeginObject().Key("targetId").String(d->target_id_).Key("flatten").Bool(true).EndObject();
  auto session = d->client_->Call(ctx, "Target.attachToTarget", attach.str());
  if (!session) return Wrap(session.error(), "attach tab");
  parsed = Parse(*session);
  if (!parsed) return Wrap(parsed.error(), "attach tab");
  d->session_ = StringAt((*parsed)->root, "/sessionId");

  // Target events tell of a crashed renderer and of windows the page opens.
  d->watch_targets_ = true;
  if (auto r = d->client_->Call(ctx, "Target.setDiscoverTargets", R"({"discover":true})"); !r) {
    return Wrap(r.error(), "watch targets");
  }

  std::vector<std::pair<std::string_view, std::string_view>> setup = {
      {"Page.enable", "{}"},    {"Page.setLifecycleEventsEnabled", R"({"enabled":true})"},
      {"Runtime.enable", "{}"}, {"Network.enable", "{}"},
      {"DOM.enable", "{}"},     {"Inspector.enable", "{}"},
  };
  JsonWriter metrics;
  metrics.BeginObject()
      .Key("width")
      .Int(d->opts_.viewport.width)
      .Key("height")
      .Int(d->opts_.viewport.height)
      .Key("deviceScaleFactor")
      .Int(1)
      .Key("mobile")
      .Bool(false)
      .EndObject();
  setup.emplace_back("Emulation.setDeviceMetricsOverride", metrics.str());
  if (d->opts_.keep_in_app) {
    // Documents only: subresources and iframes may come from anywhere.
    setup.emplace_back("Fetch.enable",
                       R"({"patterns":[{"urlPattern":"*","resourceType":"Document","requestStage":"Request"}]})");
  }
  for (const auto& [method, params] : setup) {
    // A new tab's first answers wait for its renderer to start: bounded by
    // the start timeout rather than the per-command cap.
    if (auto r = d->client_->Call(ctx, method, params, d->session_); !r) {
      return Wrap(r.error(), "set up tab");
    }
  }
  return d;
}

pid_t Driver::browser_pid() const { return client_ ? client_->pid() : -1; }

Status Driver::CheckOpen() const {
  // An ended tab fails every operation the way an ended context does.
  if (terminated_.load()) return std::unexpected(CancelledError());
  return Ok();
}

Result<std::string> Driver::Call(const Context& ctx, std::string_view method,
                                 std::string_view params) {
  if (auto st = CheckOpen(); !st) return std::unexpected(st.error());
  if (method.starts_with("Input.")) ++outside_changes_;
  // A page stuck in a script never answers; the cap keeps that from
  // holding a caller without a deadline forever.
  auto bounded = ctx.WithTimeout(opts_.call_timeout);
  auto r = client_->Call(bounded, method, params, session_);
  if (!r && !ctx.Done() && bounded.Done()) {
    return Errorf("browser did not answer {} within {}", method,
                  FormatDuration(opts_.call_timeout));
  }
  return r;
}

// Events arrive on the client's thread.
void Driver::OnEvent(const CdpEvent& ev) {
  if (ev.session_id.empty()) {
    OnBrowserEvent(ev);
    return;
  }
  if (ev.method == "Inspector.targetCrashed") {
    OnCrash();
  } else if (ev.method == "Runtime.consoleAPICalled") {
    OnConsole(ev.params);
  } else if (ev.method == "Runtime.exceptionThrown" ||
             ev.method == "Runtime.exceptionRevoked") {
    if (keep_exceptions_.load()) OnException(ev);
  } else if (ev.method == "Fetch.requestPaused") {
    OnRequestPaused(ev);
  } else if (ev.method == "Page.javascriptDialogOpening") {
    // An open alert, confirm or prompt would block every script the driver
    // evaluates; accept it as a user would to go on.
    (void)client_->Send("Page.handleJavaScriptDialog", R"({"accept":true})", ev.session_id);
  } else {
    if (ev.method.starts_with("Network.") || ev.method.starts_with("Page.frame")) {
      OnNetworkEvent(ev);
    }
    if (ev.method.starts_with("Page.") || ev.method == "Network.loadingFailed") {
      OnNavigationEvent(ev);
    }
    if (ev.method.starts_with("Page.")) OnCaptureNavigation(ev);
    if (ev.method == "Page.frameNavigated") OnFrameNavigated(ev);
  }
}

void Driver::OnBrowserEvent(const CdpEvent& ev) {
  if (!watch_targets_.load()) return;
  if (ev.method == "Target.targetCreated") {
    OnTargetCreated(ev.params);
  } else if (ev.method == "Target.targetCrashed") {
    auto parsed = Parse(ev.params);
    if (parsed && StringAt((*parsed)->root, "/targetId") == target_id_) OnCrash();
  }
}

void Driver::OnCrash() {
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    WallClock::now().time_since_epoch())
                    .count();
  int64_t none = 0;
  if (!crashed_at_.compare_exchange_strong(none, now)) return;
  // Nothing on the tab answers any more; waiting callers learn it now
  // rather than at their time-outs.
  client_->FailSession(session_, Error("page crashed"));
}

std::optional<Exception> Driver::Crash() const {
  int64_t at = crashed_at_.load();
  if (at == 0) return std::nullopt;
  return Exception{.class_name = "PageCrashed", .message = "page crashed", .unix_millis = at};
}

void Driver::OnTargetCreated(std::string_view params) {
  auto parsed = Parse(params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  std::string id = StringAt(root, "/targetInfo/targetId");
  if (StringAt(root, "/targetInfo/type") != "page" || id == target_id_ ||
      StringAt(root, "/targetInfo/openerId").empty()) {
    return;
  }
  JsonWriter w;
  w.BeginObject().Key("targetId").String(id).EndObject();
  (void)client_->Send("Target.closeTarget", w.str(), "");
  opts_.logger.Info("closed a window the page opened");
}

void Driver::OnConsole(std::string_view params) {
  auto entry = DecodeConsoleCall(params);
  if (!entry) return;
  console_.Add(std::move(*entry));
}

void Driver::OnException(const CdpEvent& ev) {
  if (ev.method == "Runtime.exceptionRevoked") {
    // A rejection that found its handler before the next STATE is no error.
    auto id = DecodeExceptionRevoked(ev.params);
    if (!id) return;
    std::lock_guard lock(thrown_mu_);
    std::erase_if(thrown_, [id = *id](const ThrownException& t) { return t.id == id; });
    return;
  }
  auto thrown = DecodeExceptionThrown(ev.params);
  if (!thrown) return;
  std::lock_guard lock(thrown_mu_);
  if (thrown_.size() >= kMaxThrown) {
    ++thrown_dropped_;
    return;
  }
  thrown_.push_back(std::move(*thrown));
}

// A relaunch with cleared state starts the app afresh in the same tab: what
// the page before it logged or threw belongs to no step of the new one (a
// replay would see the previous replay's errors at its first step).
void Driver::ForgetPageEvents() {
  console_.Clear();
  std::lock_guard lock(thrown_mu_);
  thrown_.clear();
  thrown_dropped_ = 0;
}

std::vector<Exception> Driver::TakeExceptions() {
  std::vector<Exception> out;
  std::lock_guard lock(thrown_mu_);
  out.reserve(thrown_.size() + 1);
  for (auto& t : thrown_) out.push_back(std::move(t.exception));
  thrown_.clear();
  if (thrown_dropped_ > 0) {
    int64_t last = out.empty() ? 0 : out.back().unix_millis;
    out.push_back({.class_name = "WebAgentError",
                   .message = fmt::format("{} more uncaught errors were not kept", thrown_dropped_),
                   .unix_millis = last});
    thrown_dropped_ = 0;
  }
  return out;
}

void Driver::OnNavigationEvent(const CdpEvent& ev) {
  auto parsed = Parse(ev.params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  std::string frame = StringAt(root, "/frameId");
  bool main = frame == target_id_;
  std::lock_guard lock(nav_mu_);
  if (!nav_.armed) return;
  if (ev.method == "Page.lifecycleEvent" && main && StringAt(root, "/name") == "init") {
    nav_.init_seen = true;
  } else if ((ev.method == "Page.loadEventFired" ||
              (ev.method == "Page.frameStoppedLoading" && main)) &&
             nav_.init_seen) {
    nav_.loaded = true;
  } else if (ev.method == "Page.navigatedWithinDocument" && main) {
    nav_.loaded = true;
  } else if (ev.method == "Network.loadingFailed" && !nav_.loader_id.empty() &&
             StringAt(root, "/requestId") == nav_.loader_id) {
    nav_.failed = StringAt(root, "/errorText");
  } else {
    return;
  }
  uint64_t one = 1;
  (void)!write(nav_fd_, &one, sizeof one);
}

Status Driver::Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) {
  if (auto st = CheckOpen(); !st) return st;
  if (clear_state) {
    if (auto r = Call(ctx, "Network.clearBrowserCookies", "{}"); !r) {
      return Wrap(r.error(), "clear cookies");
    }
    // A script that throws and one that cannot be run read differently.
    auto r = RunScript(ctx, ClearStorageScript());
    if (!r) return Wrap(r.error(), "clear storage");
    if (r->exception) return Errorf("clear storage: clear storage: {}", *r->exception);
    ForgetPageEvents();
  }
  // Also without an agent: the driver's own scripts use the built-ins it
  // keeps, and the idle wait watches the page through it.
  if (!agent_script_) {
    if (auto st = InstallAgentScript(ctx); !st) return Wrap(st.error(), "web agent");
  }
  if (opts_.keep_in_app) {
    auto scope = AppScope::For(bundle_id, opts_.allowed_origins);
    if (!scope) return std::unexpected(scope.error());
    std::lock_guard lock(scope_mu_);
    scope_ = std::move(*scope);
  }
  if (auto st = Navigate(ctx, bundle_id); !st) return st;
  if (opts_.agent_port != 0 && !agent_) {
    agent_page_ = std::make_unique<AgentPage>(this);
    auto agent = agent::webagent::WebAgent::Connect(
        ctx, agent_page_.get(),
        {.port = opts_.agent_port,
         .version = opts_.agent_version,
         .token = opts_.agent_token,
         .logger = opts_.logger});
    if (!agent) return Wrap(agent.error(), "web agent");
    agent_ = std::move(*agent);
  }
  return Ok();
}

// The script must be in place before the page's document is created, so
// it goes in before the navigation.
Status Driver::InstallAgentScript(const Context& ctx) {
  if (auto r = Call(ctx, "Animation.enable", "{}"); !r) return std::unexpected(r.error());
  keep_exceptions_ = true;  // from the first document the agent will watch
  JsonWriter w;
  w.BeginObject()
      .Key("source")
      .String(std::string(agent::webagent::InjectedScript()) + HierarchyKeeperScript())
      .EndObject();
  if (auto r = Call(ctx, "Page.addScriptToEvaluateOnNewDocument", w.str()); !r) {
    return std::unexpected(r.error());
  }
  agent_script_ = true;
  return Ok();
}

Status Driver::Navigate(const Context& caller, const std::string& url) {
  // A server that never answers or never finishes the page must not hold
  // the run forever.
  auto ctx = caller.WithTimeout(opts_.load_timeout);
  auto st = NavigateWithin(ctx, url);
  if (!st && !caller.Done() && ctx.Done()) {
    return Errorf("page load error timed out after {}", FormatDuration(opts_.load_timeout));
  }
  return st;
}

Status Driver::NavigateWithin(const Context& ctx, const std::string& url) {
  {
    std::lock_guard lock(nav_mu_);
    nav_ = Navigation{.armed = true};
  }
  auto disarm = [&] {
    std::lock_guard lock(nav_mu_);
    nav_.armed = false;
  };
  JsonWriter w;
  w.BeginObject().Key("url").String(url).EndObject();
  // The browser answers a navigation only once the server has; the load
  // timeout bounds it rather than the per-call cap.
  if (auto st = CheckOpen(); !st) {
    disarm();
    return st;
  }
  auto reply = client_->Call(ctx, "Page.navigate", w.str(), session_);
  if (!reply) {
    disarm();
    return std::unexpected(reply.error());
  }
  auto parsed = Parse(*reply);
  if (!parsed) {
    disarm();
    return std::unexpected(parsed.error());
  }
  std::string error_text = StringAt((*parsed)->root, "/errorText");
  std::string loader = StringAt((*parsed)->root, "/loaderId");
  if (!error_text.empty()) {
    disarm();
    return Errorf("page load error {}", error_text);
  }
  if (loader.empty()) {  // a same-document navigation has completed
    disarm();
    return Ok();
  }
  {
    std::lock_guard lock(nav_mu_);
    nav_.loader_id = loader;
  }
  auto st = WaitLoaded(ctx);
  disarm();
  return st;
}

Status Driver::WaitLoaded(const Context& ctx) {
  for (;;) {
    {
      std::lock_guard lock(nav_mu_);
      if (!nav_.failed.empty()) return Errorf("page load error {}", nav_.failed);
      if (nav_.loaded) return Ok();
    }
    if (auto gone = client_->Gone()) return std::unexpected(*gone);
    if (auto crash = Crash()) return MakeError(crash->message);
    // The cap lets a browser that dies mid-load (or a page that crashes) be noticed.
    pollfd fds[2] = {{nav_fd_, POLLIN, 0}, {ctx.CancelFd(), POLLIN, 0}};
    int n = poll(fds, 2, ctx.PollTimeoutMillis(100));
    if (auto err = ctx.Err()) return std::unexpected(*err);
    if (n > 0 && fds[0].revents) {
      uint64_t v;
      (void)!read(nav_fd_, &v, sizeof v);
    }
  }
}

Status Driver::Terminate(const Context&) {
  if (terminated_.exchange(true)) return Ok();
  agent_.reset();  // it evaluates in the page, so it goes first
  if (client_) client_->Close();
  DropEarlyCapture();
  return Ok();
}

Status Driver::ClickAt(const Context& ctx, double x, double y) {
  {
    std::lock_guard lock(net_mu_);
    pointer_ = {x, y};
  }
  auto event = [&](std::string_view type) {
    JsonWriter w;
    w.BeginObject()
        .Key("type")
        .String(type)
        .Key("x")
        .Float(x)
        .Key("y")
        .Float(y)
        .Key("button")
        .String("left")
        .Key("clickCount")
        .Int(1)
        .EndObject();
    return w.str();
  };
  // The release goes right behind the press: the browser handles a tab's
  // input in the order sent, and answers the release once both are done.
  if (auto st = CheckOpen(); !st) return st;
  if (auto st = client_->Send("Input.dispatchMouseEvent", event("mousePressed"), session_); !st) {
    return st;
  }
  if (auto r = Call(ctx, "Input.dispatchMouseEvent", event("mouseReleased")); !r) {
    return std::unexpected(r.error());
  }
  return Ok();
}

Status Driver::Tap(const Context& ctx, int x, int y) { return ClickAt(ctx, x, y); }

// The whole text goes in as one insertion, with no key events. (A "char"
// key event would carry it the same way, but the browser refuses a key
// event whose text is longer than four UTF-16 units.)
Status Driver::InputText(const Context& ctx, const std::string& text) {
  JsonWriter w;
  w.BeginObject().Key("text").String(text).EndObject();
  if (auto r = Call(ctx, "Input.insertText", w.str()); !r) return std::unexpected(r.error());
  return Ok();
}

Status Driver::PlaceCaret(const Context& ctx, bool replace) {
  auto r = Evaluate(ctx, PlaceCaretScript(replace));
  if (!r) return Wrap(r.error(), "place caret");
  return Ok();
}

Status Driver::Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
                     Duration duration) {
  long long millis = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  if (millis < 50) millis = 50;
  auto r = Evaluate(ctx, SwipeScript(from_x, from_y, to_x, to_y, millis));
  if (!r) return std::unexpected(r.error());
  return Ok();
}

Status Driver::PressKey(const Context& ctx, const std::string& name) {
  auto it = std::find_if(std::begin(kKeyMap), std::end(kKeyMap),
                         [&](const auto& e) { return e.first == name; });
  if (it == std::end(kKeyMap)) return Errorf("unsupported key: {}", Quote(name));
  const Key& key = it->second;
  auto send = [&](std::string_view type, std::string_view text) -> Status {
    JsonWriter w;
    w.BeginObject().Key("type").String(type);
    if (!key.key.empty()) w.Key("key").String(key.key);
    if (!key.code.empty()) w.Key("code").String(key.code);
    w.Key("windowsVirtualKeyCode").Int(key.vk);
    if (key.modifiers != 0) w.Key("modifiers").Int(key.modifiers);
    if (!key.command.empty() && type == "keyDown") {
      w.Key("commands").BeginArray().String(key.command).EndArray();
    }
    if (!text.empty()) w.Key("text").String(text);
    w.EndObject();
    if (auto r = Call(ctx, "Input.dispatchKeyEvent", w.str()); !r)
      return std::unexpected(r.error());
    return Ok();
  };
  if (auto st = send("keyDown", ""); !st) return st;
  if (key.enter) {
    if (auto st = send("char", "\r"); !st) return st;
  }
  return send("keyUp", "");
}

void Driver::OnRequestPaused(const CdpEvent& ev) {
  auto parsed = Parse(ev.params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  std::string id = StringAt(root, "/requestId");
  std::string url = StringAt(root, "/request/url");
  bool allowed;
  {
    std::lock_guard lock(scope_mu_);
    allowed = StringAt(root, "/frameId") != target_id_ || scope_.Allows(url);
  }
  JsonWriter w;
  w.BeginObject().Key("requestId").String(id);
  if (allowed) {
    w.EndObject();
    (void)client_->Send("Fetch.continueRequest", w.str(), ev.session_id);
    return;
  }
  w.Key("responseCode").Int(204).Key("responseHeaders").BeginArray().EndArray().EndObject();
  (void)client_->Send("Fetch.fulfillRequest", w.str(), ev.session_id);
  NoteTurnedBack(std::move(url));
}

void Driver::OnFrameNavigated(const CdpEvent& ev) {
  auto parsed = Parse(ev.params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  if (StringAt(root, "/frame/id") != target_id_) return;
  std::string url = StringAt(root, "/frame/url");
  {
    std::lock_guard lock(scope_mu_);
    if (scope_.Allows(url)) return;
  }
  (void)client_->Send("Runtime.evaluate", R"js({"expression":"history.back()"})js", ev.session_id);
  NoteTurnedBack(std::move(url));
}

void Driver::NoteTurnedBack(std::string url) {
  std::lock_guard lock(scope_mu_);
  // Kept up to a bound between two steps: a page that keeps trying
  // cannot grow it without end.
  if (turned_back_.size() < 100) turned_back_.push_back(std::move(url));
}

std::vector<std::string> Driver::TakeTurnedBack() {
  std::lock_guard lock(scope_mu_);
  return std::exchange(turned_back_, {});
}

void Driver::OnCaptureNavigation(const CdpEvent& ev) {
  bool step = ev.method == "Page.frameStartedLoading" || ev.method == "Page.frameNavigated" ||
              ev.method == "Page.frameStoppedLoading" ||
              (ev.method == "Page.lifecycleEvent" && ev.params.find(R"("init")") != ev.params.npos);
  if (!step) return;
  auto parsed = Parse(ev.params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  std::string frame = StringAt(root, "/frameId");
  if (frame.empty()) frame = StringAt(root, "/frame/id");
  if (frame != target_id_) return;
  // A new document's animations are not known to be paused.
  if (ev.method == "Page.frameNavigated") animations_paused_ = false;
  std::lock_guard lock(capture_mu_);
  ++navigations_;
  if (ev.method == "Page.frameStartedLoading") main_loading_ = true;
  if (ev.method == "Page.frameStoppedLoading") main_loading_ = false;
  for (const Context& c : captures_) c.Cancel();
}

Result<std::string> Driver::CaptureOnce(const Context& ctx) {
  Context attempt = ctx.WithCancel();
  {
    std::lock_guard lock(capture_mu_);
    captures_.push_back(attempt);
  }
  auto reply = Call(attempt, "Page.captureScreenshot",
                    R"({"format":"png","fromSurface":true,"optimizeForSpeed":true})");
  std::lock_guard lock(capture_mu_);
  // Contexts compare by nothing: the attempt is the one sharing its fd.
  std::erase_if(captures_, [&](const Context& c) { return c.CancelFd() == attempt.CancelFd(); });
  return reply;
}

Result<Image> Driver::Screenshot(const Context& ctx) {
  if (auto early = TakeEarly(EarlyPart::kPicture)) return PictureFromReply(*early);
  Result<std::string> reply;
  // Set once a navigation has interrupted an attempt, or when one was
  // under way as the capture began: the attempts end by then.
  std::optional<Clock::time_point> give_up;
  // Set once the browser refused a capture of its own accord.
  std::optional<Clock::time_point> refused_until;
  for (;;) {
    uint64_t seen;
    {
      std::lock_guard lock(capture_mu_);
      seen = navigations_;
      if (!give_up && main_loading_) give_up = Clock::now() + kCaptureAfterNavigation;
    }
    reply = CaptureOnce(give_up ? ctx.WithDeadline(*give_up) : ctx);
    if (reply || ctx.Done() || terminated_.load() || client_->Gone()) break;
    bool navigated;
    {
      std::lock_guard lock(capture_mu_);
      navigated = navigations_ != seen;
    }
    if (!navigated && !give_up) {
      // Now and then, mostly just after a load, the browser has no frame
      // to give ("Unable to capture screenshot"); a moment later it has.
      if (!CaptureRefused(reply.error())) break;
      if (!refused_until) refused_until = Clock::now() + kCaptureRefusedRetry;
      if (Clock::now() >= *refused_until) break;
      if (ctx.WaitFor(kCaptureRetryInterval)) break;
      continue;
    }
    if (!give_up) give_up = Clock::now() + kCaptureAfterNavigation;
    // The new document needs a moment before it has a frame to show.
    if (Clock::now() >= *give_up || ctx.WaitFor(std::chrono::milliseconds(50))) {
      if (ctx.Done()) break;
      return Errorf("screenshot: the page was navigating; no picture within {}",
                    FormatDuration(kCaptureAfterNavigation));
    }
  }
  if (!reply) return Wrap(reply.error(), "screenshot");
  return PictureFromReply(*reply);
}

Result<Image> Driver::PictureFromReply(std::string_view reply) {
  auto parsed = Parse(reply);
  if (!parsed) return Wrap(parsed.error(), "screenshot");
  std::string_view b64;
  if ((*parsed)->root["data"].get_string().get(b64))
    return Errorf("screenshot: reply without data");
  auto png = DecodeBase64(b64);
  if (!png) return Wrap(png.error(), "screenshot");
  Image img{.png = std::move(*png)};
  if (img.png.size() >= 24) {
    img.width = static_cast<int>(BigEndian32(img.png, 16));
    img.height = static_cast<int>(BigEndian32(img.png, 20));
  }
  return img;
}

Result<std::string> Driver::Hierarchy(const Context& ctx) {
  if (auto early = TakeEarly(EarlyPart::kTree)) return std::move(*early);
  return WalkHierarchy(ctx);
}

Result<std::string> Driver::WalkHierarchy(const Context& ctx) {
  int64_t generation = ++tree_generation_;
  std::shared_ptr<const HierarchyCapture> last;
  {
    std::lock_guard lock(hierarchy_mu_);
    last = last_hierarchy_;
  }
  auto kept = EvaluateHierarchy(ctx, KeptHierarchyScript(generation, last->key), *last);
  if (!kept) return std::unexpected(kept.error());
  if (!*kept) {
    // This document has no walk kept (its agent script did not run): the
    // script brings its own.
    kept = EvaluateHierarchy(ctx, HierarchyScript(generation), *last);
    if (!kept) return std::unexpected(kept.error());
    if (!*kept) return Errorf("hierarchy: the page gave no tree");
  }
  auto capture = std::make_shared<const HierarchyCapture>(std::move(**kept));
  {
    std::lock_guard lock(hierarchy_mu_);
    last_hierarchy_ = capture;
  }
  return capture->tree;
}

Result<std::optional<HierarchyCapture>> Driver::EvaluateHierarchy(const Context& ctx,
                                                                  std::string_view script,
                                                                  const HierarchyCapture& last) {
  JsonWriter w;
  w.BeginObject()
      .Key("expression")
      .String(script)
      .Key("returnByValue")
      .Bool(true)
      .Key("awaitPromise")
      .Bool(true)
      .EndObject();
  auto reply = Call(ctx, "Runtime.evaluate", w.str());
  if (!reply) return Wrap(reply.error(), "hierarchy");
  // The tree is read from the reply itself: the value is a long string,
  // not worth taking out as JSON text and reading again.
  auto capture = HierarchyFromReply(*reply, last);
  if (!capture) return Wrap(capture.error(), "hierarchy marshal");
  if (*capture) return std::move(*capture);
  auto evaluation = DecodeEvaluation(*reply);
  if (!evaluation) return Wrap(evaluation.error(), "hierarchy");
  if (evaluation->exception) return Wrap(MakeError(*evaluation->exception).error(), "hierarchy");
  if (evaluation->value == "null") return std::optional<HierarchyCapture>();
  auto compact = HierarchyFromValue(evaluation->value);
  if (!compact) return Wrap(compact.error(), "hierarchy marshal");
  return HierarchyCapture{.tree = std::move(*compact)};
}

Result<std::vector<LogEntry>> Driver::RecentLogs(const Context&, WallTime since,
                                                 const std::string& min_level) {
  int64_t since_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(since.time_since_epoch()).count();
  return console_.Since(since_ms, min_level);
}

Result<driver::Health> Driver::Health(const Context&) {
  bool ready = !terminated_.load() && client_ && !client_->Gone() && !Crash();
  return driver::Health{.ready = ready, .version = "chrome", .platform = "web"};
}

Result<marrowtide::Metrics> Driver::Metrics(const Context& ctx, const std::string&) {
  auto value = EvaluateAwaiting(ctx, MetricsScript(), false);
  if (!value) return marrowtide::Metrics{};
  auto parsed = Parse(*value);
  if (!parsed) return marrowtide::Metrics{};
  return marrowtide::Metrics{.heap_bytes = NumberOrZero((*parsed)->root, "/heap"),
                         .total_memory_bytes = NumberOrZero((*parsed)->root, "/totalMem")};
}

Result<std::string> Driver::Evaluate(const Context& ctx, std::string_view expression) {
  ++outside_changes_;
  return EvaluateAwaiting(ctx, expression, false);
}

Result<std::string> Driver::EvaluateAwaiting(const Context& ctx, std::string_view expression,
                                             bool await_promise) {
  auto r = RunScript(ctx, expression, await_promise);
  if (!r) return std::unexpected(r.error());
  if (r->exception) return MakeError(*r->exception);
  return std::move(r->value);
}

Result<Evaluation> Driver::RunScript(const Context& ctx, std::string_view expression,
                                     bool await_promise) {
  JsonWriter w;
  w.BeginObject().Key("expression").String(expression).Key("returnByValue").Bool(true);
  if (await_promise) w.Key("awaitPromise").Bool(true);
  w.EndObject();
  auto reply = Call(ctx, "Runtime.evaluate", w.str());
  if (!reply) return std::unexpected(reply.error());
  return DecodeEvaluation(*reply);
}

}  // namespace marrowtide::driver::chrome
