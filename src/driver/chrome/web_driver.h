// The web driver: a DeviceDriver for the platform "web" that drives one tab
// of a headless Chromium over the DevTools protocol. Taps, keys and text go
// in as input events; swipes, the hierarchy and metrics are scripts
// evaluated in the page; console calls are kept as log entries.
//
//   auto driver = Driver::Start(ctx, {.agent_port = listener->port()});
//   if (!driver) return std::unexpected(driver.error());
//   (*driver)->Launch(ctx, "file:///path/app.html", false);
//
// With an agent port, Launch connects the web agent (agent/webagent) to
// that port once the page has loaded, so the run's agent listener sees an
// SDK say HELLO.
//
// Threading: Start may be called from any thread; the browser lives as long
// as the driver (the DevTools client starts it from a thread of its own, so
// the parent-death signal is tied to the driver's life, not the caller's
// thread) and dies with the program. Hierarchy, RecentLogs, Metrics and
// Screenshot may run concurrently; every other call comes alone. Every call
// honours its context and ends when the browser goes away.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/protocol.h"
#include "driver/chrome/app_scope.h"
#include "base/logger.h"
#include "driver/chrome/console_window.h"
#include "driver/chrome/hierarchy_form.h"
#include "driver/driver.h"

namespace marrowtide::agent::webagent {
class WebAgent;
}

namespace marrowtide::driver::chrome {

class CdpClient;
struct CdpEvent;
struct Evaluation;
struct ThrownException;

// The idle wait's quiet period, for pages with work that never ends: no
// request in flight and no DOM change for this long (see WaitForIdle).
inline constexpr Duration kQuietPeriod = std::chrono::milliseconds(50);
// TapSelector gives up after this long without a visible match.
inline constexpr Duration kSelectorTimeout = std::chrono::seconds(3);
// How often the selector and idle searches look again.
inline constexpr Duration kSearchInterval = std::chrono::milliseconds(5);

// What the page tells instead of its marks (watch_idle.js) while only its
// running animations, or a hover still to come, keep it from standing still.
inline constexpr std::string_view kAnimatingMarks = "animating";
inline constexpr std::string_view kHoverMarks = "hover";

// A capture that a navigation of the page interrupted (or that began
// while one was under way) is tried until this long after that, then
// given up: the browser would otherwise wait out its own cap for a frame
// of the document going away.
inline constexpr Duration kCaptureAfterNavigation = std::chrono::seconds(5);
// A capture the browser refuses with no navigation about ("Unable to
// capture screenshot", at times just after a load) is asked again for
// this long.
inline constexpr Duration kCaptureRefusedRetry = std::chrono::seconds(1);

// The page's viewport in CSS pixels; screenshots have exactly this size and
// the hierarchy's bounds are in its coordinates.
struct Viewport {
  int width = 1280;
  int height = 800;
  bool operator==(const Viewport&) const = default;
};

// "WIDTHxHEIGHT" in CSS pixels, each from 1 to kMaxViewportSide. Error:
// viewport "<text>": want WIDTHxHEIGHT in CSS pixels, such as 1280x800.
inline constexpr int kMaxViewportSide = 10000;
[[nodiscard]] Result<Viewport> ParseViewport(std::string_view text);

struct Options {
  // The browser executable; empty searches search_path for kBrowserNames.
  std::string browser;
  // The PATH-style list to search; nullopt uses $PATH.
  std::optional<std::string> search_path;
  // When non-zero, the web agent connects to 127.0.0.1:agent_port after
  // Launch has loaded the page.
  uint16_t agent_port = 0;
  // Sent in the web agent's HELLO: the run's token (agent/token.h).
  std::string agent_token;
  std::string agent_version = "web";
  // The longest wait for the browser's answer to one command; a page
  // stuck in a script answers nothing.
  Duration call_timeout = std::chrono::seconds(30);
  // Launch gives up on a page that has not loaded after this long.
  Duration load_timeout = std::chrono::seconds(60);
  Viewport viewport;
  // Main-frame navigations out of the launched app's scope (AppScope) are
  // stopped, or turned back when they were not stoppable; origins here are
  // allowed besides the app's own.
  bool keep_in_app = true;
  std::vector<std::string> allowed_origins;
  Logger logger;
};

class Driver final : public DeviceDriver {
 public:
  // Starts the browser and opens the tab.
  [[nodiscard]] static Result<std::unique_ptr<Driver>> Start(const Context& ctx, Options opts);
  // Terminate.
  ~Driver() override;
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  Status Launch(const Context& ctx, const std::string& bundle_id, bool clear_state) override;
  // Closes the agent link and ends the browser; always succeeds, idempotent.
  Status Terminate(const Context& ctx) override;
  Status Tap(const Context& ctx, int x, int y) override;
  Status TapSelector(const Context& ctx, const std::string& selector) override;
  bool TapsElements() const override { return true; }
  Result<ElementTap> TapElement(const Context& ctx, int64_t index, int x, int y) override;
  Status InputText(const Context& ctx, const std::string& text) override;
  // In an input or textarea through its selection range, in an editable
  // element through the document's selection; fields whose type keeps no
  // caret (number, email) are selected whole for `replace` and otherwise
  // left as the tap left them.
  Status PlaceCaret(const Context& ctx, bool replace) override;
  Status Swipe(const Context& ctx, int from_x, int from_y, int to_x, int to_y,
               Duration duration) override;
  Status PressKey(const Context& ctx, const std::string& key) override;
  // A navigation of the page (a form sent, a reload) while the picture is
  // taken cancels the attempt; it is tried again until
  // kCaptureAfterNavigation after the first interruption, then fails. A
  // capture refused without a navigation is tried again for
  // kCaptureRefusedRetry.
  Result<Image> Screenshot(const Context& ctx) override;
  Result<std::string> Hierarchy(const Context& ctx) override;
  Result<std::vector<LogEntry>> RecentLogs(const Context& ctx, WallTime since,
                                           const std::string& min_level) override;
  // Waits, within timeout and ctx, until the page has settled: its document
  // loaded with a body, the main frame not loading, no request in flight,
  // no timeout of the page falling due within the time left and none of
  // its short-lived asynchronous work under way (messages, fetches); and
  // then either one whole rendering update without a change while nothing
  // ongoing (an interval, an animation frame, a worker, a socket) is there,
  // or no DOM change and no network activity for kQuietPeriod. When the
  // pointer's hover is stale (or after the quiet period) the mouse is moved
  // where it rests, so that what the pointer is over now has its hover, and
  // the page must stay settled after that too. Then, settled or not,
  // freezes the page when the web agent is connected (timers held,
  // animations paused) until the agent's next RESUME, so that what the next
  // step captures is one state. Returns the context's error when the page
  // did not settle in time. The picture asked for as the wait begins, and
  // the hierarchy walked once the page has settled, serve the next
  // Screenshot and Hierarchy while the page shows the same
  // (early_capture.cc).
  Status WaitForIdle(const Context& ctx, Duration timeout) override;
  // Whether the last WaitForIdle froze the page (the agent took the hold).
  bool HeldStill() const override { return held_; }
  // Once the tab's renderer has crashed: class "PageCrashed", message
  // "page crashed". From then on every call on the tab fails at once with
  // "page crashed" (the calls already waiting too).
  std::optional<Exception> Crash() const override;
  std::vector<std::string> TakeTurnedBack() override;
  Result<driver::Health> Health(const Context& ctx) override;
  Result<marrowtide::Metrics> Metrics(const Context& ctx, const std::string& bundle_id) override;

  // Evaluates an expression in the page and returns its value as JSON text
  // ("null" for undefined). An exception thrown by it is an error carrying
  // the exception's text. It may change the page, so the idle wait's early
  // captures no longer serve after it.
  Result<std::string> Evaluate(const Context& ctx, std::string_view expression);
  // How many screenshots and hierarchies were the idle wait's early ones.
  int64_t early_pictures_used() const { return early_pictures_used_; }
  int64_t early_trees_used() const { return early_trees_used_; }
  // How many PAUSEs the web agent answered from the state the hold took.
  int64_t held_states_used() const { return held_states_used_; }
  // The browser's process id (the leader of its process group).
  pid_t browser_pid() const;
  const std::string& profile_dir() const { return profile_dir_; }

 private:
  class AgentPage;
  struct Request {
    std::string frame_id;
    std::string loader_id;
  };
  struct NetworkQuiet {
    size_t in_flight = 0;
    bool main_loading = false;
    Clock::time_point last_activity;
  };
  struct Navigation {
    bool armed = false;
    bool init_seen = false;
    bool loaded = false;
    std::string loader_id;
    std::string failed;  // error text of the main document's request
  };

  explicit Driver(Options opts);
  Result<Evaluation> RunScript(const Context& ctx, std::string_view expression,
                               bool await_promise = false);
  // Evaluate, and with await_promise the value a promise settles to.
  Result<std::string> EvaluateAwaiting(const Context& ctx, std::string_view expression,
                                       bool await_promise);
  void OnEvent(const CdpEvent& ev);
  void OnBrowserEvent(const CdpEvent& ev);
  void OnCrash();
  // Closes a window the page opened: the run stays on its own tab, and a
  // window in front of it would hold its pictures back.
  void OnTargetCreated(std::string_view params);
  void OnConsole(std::string_view params);
  void OnException(const CdpEvent& ev);
  // The uncaught errors since the previous call, for the web agent.
  std::vector<Exception> TakeExceptions();
  // Drops the console lines and uncaught errors kept so far.
  void ForgetPageEvents();
  void OnNavigationEvent(const CdpEvent& ev);
  void OnNetworkEvent(const CdpEvent& ev);
  NetworkQuiet Network();
  Status WaitSettled(const Context& ctx, Clock::time_point started);
  // Moves the mouse where it was last pressed; false when it never was.
  bool HoverAgain(const Context& ctx);
  // Freezes the page until the agent's next RESUME (nothing without one);
  // returns the page's marks then (watch_idle.js), "" when not held, and
  // keeps its state for the PAUSE when it gave one (held_state_).
  // `timeline_paused`: the wait has paused the animations already.
  std::string HoldPage(bool timeline_paused);
  // The state the hold collected, for the web agent's PAUSE, when no
  // evaluation from outside, input event, navigation or network activity
  // has come since; it is used up either way.
  std::optional<std::string> TakeHeldState();
  // What can change a held page, as of one moment: evaluations from outside
  // and input events (outside_changes_), navigations, and the network.
  struct PageStamp {
    uint64_t outside_changes = 0;
    uint64_t navigations = 0;
    Clock::time_point at;
  };
  PageStamp StampNow();
  // Whether none of those has come since `since`.
  bool UnchangedSince(const PageStamp& since);
  struct HeldState {
    std::string text;
    PageStamp asked;  // as the hold was asked
  };
  // Sets the playback rate of the page's animation timelines (0 pauses).
  Result<std::string> SetTimelineRate(const Context& ctx, double rate);
  Result<std::string> Call(const Context& ctx, std::string_view method, std::string_view params);
  Status CheckOpen() const;
  Status InstallAgentScript(const Context& ctx);
  Status Navigate(const Context& caller, const std::string& url);
  Status NavigateWithin(const Context& ctx, const std::string& url);
  Status WaitLoaded(const Context& ctx);
  Status ClickAt(const Context& ctx, double x, double y);
  Status TapInPage(const Context& ctx, std::string_view kind, std::string_view value,
                   const std::string& selector);
  Status TapBySearch(const Context& ctx, const std::string& selector);
  // nullopt while the search finds no node or some node is not shown.
  Result<std::optional<std::pair<double, double>>> SearchOnce(const Context& ctx,
                                                              const std::string& query);
  Result<bool> NodeVisible(const Context& ctx, int64_t node_id);
  // Cancels the captures in progress when the event is a step of a
  // navigation of the main frame.
  void OnCaptureNavigation(const CdpEvent& ev);
  // A document request paused by the Fetch domain: an out-of-scope one of
  // the main frame is answered with 204 No Content, which ends the
  // navigation and leaves the page as it was; every other goes on.
  void OnRequestPaused(const CdpEvent& ev);
  // A main-frame document that is out of scope all the same (not seen by
  // Fetch) is left with history.back().
  void OnFrameNavigated(const CdpEvent& ev);
  void NoteTurnedBack(std::string url);
  Result<std::string> CaptureOnce(const Context& ctx);
  // The reply of a capture, as a picture.
  Result<Image> PictureFromReply(std::string_view reply);
  // The hierarchy walk of the page, as Hierarchy returns it.
  Result<std::string> WalkHierarchy(const Context& ctx);
  // The capture by `script`, read against `last`; nullopt when the page
  // has no walk kept.
  Result<std::optional<HierarchyCapture>> EvaluateHierarchy(const Context& ctx,
                                                            std::string_view script,
                                                            const HierarchyCapture& last);
  // The idle wait's early captures (early_capture.cc): the picture asked
  // for as the wait begins, the hierarchy once the page has settled; the
  // next Screenshot's and Hierarchy's while what the page shows is
  // unchanged.
  struct EarlyCapture {
    std::string marks;  // the page's, as the picture was asked for
    // As the picture was asked for; its outside changes are the ones once
    // the hold confirmed the captures (ConfirmEarlyCapture).
    PageStamp since;
    bool confirmed = false;
    Context attempt;  // cancels both captures
    std::future<Result<std::string>> picture;  // the capture's reply
    std::future<Result<std::string>> tree;     // the hierarchy
  };
  enum class EarlyPart { kPicture, kTree };
  // Returns whether it paused the page's animations for the picture.
  bool StartEarlyCapture(const Context& ctx);
  // Pauses the animations early, moves them on by what the wait would
  // have given them, and returns the marks then.
  Result<std::string> PauseAnimationsEarly(const Context& ctx);
  void StartEarlyHierarchy();
  // Keeps the early captures when the page's marks at the hold are the
  // ones they were taken with; drops them otherwise.
  void ConfirmEarlyCapture(const std::string& marks_at_hold);
  // Cancels the early captures and waits for them to end.
  void DropEarlyCapture();
  // The early capture when it was confirmed and nothing can have changed
  // the page since; it is used up either way.
  std::optional<std::string> TakeEarly(EarlyPart part);
  Result<int64_t> DocumentNode(const Context& ctx);

  Options opts_;
  std::unique_ptr<CdpClient> client_;
  std::string session_;
  std::string target_id_;  // also the main frame's id
  std::string profile_dir_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> held_{false};  // see HeldStill
  std::mutex early_mu_;
  std::optional<EarlyCapture> early_;
  std::optional<HeldState> held_state_;  // under early_mu_
  std::atomic<int64_t> held_states_used_{0};
  std::atomic<int64_t> early_pictures_used_{0};
  std::atomic<int64_t> early_trees_used_{0};
  // Evaluations asked for from outside (Evaluate) and input events sent,
  // any of which may have changed the page.
  std::atomic<uint64_t> outside_changes_{0};
  // The page's animations are paused (by the hold or a PAUSE) and no
  // document has come since.
  std::atomic<bool> animations_paused_{false};
  // Browser-level events are handled once target_id_ is set.
  std::atomic<bool> watch_targets_{false};
  std::atomic<int64_t> crashed_at_{0};  // unix millis of the crash; 0 while none

  ConsoleWindow console_;  // emptied only by a clean relaunch

  std::mutex net_mu_;
  struct {
    std::map<std::string, Request> in_flight;  // by request id
    bool main_loading = false;
    Clock::time_point last_activity;
  } net_;  // guarded by net_mu_
  // Where the mouse was last pressed; guarded by net_mu_.
  std::optional<std::pair<double, double>> pointer_;

  // Each Hierarchy call's number; the page keeps the elements it walked
  // under it.
  std::atomic<int64_t> tree_generation_{0};
  // The last hierarchy capture, for the page to tell the next one against;
  // guarded by hierarchy_mu_.
  std::mutex hierarchy_mu_;
  std::shared_ptr<const HierarchyCapture> last_hierarchy_ = std::make_shared<HierarchyCapture>();

  // Captures in progress, cancelled by a navigation; guarded by capture_mu_.
  std::mutex capture_mu_;
  std::vector<Context> captures_;
  // Main-frame navigation steps seen, and whether the main frame is
  // loading; guarded by capture_mu_.
  uint64_t navigations_ = 0;
  bool main_loading_ = false;

  // The launched app's scope and the navigations stopped since the last
  // TakeTurnedBack; guarded by scope_mu_.
  std::mutex scope_mu_;
  AppScope scope_;
  std::vector<std::string> turned_back_;

  std::mutex nav_mu_;
  Navigation nav_;   // guarded by nav_mu_
  int nav_fd_ = -1;  // eventfd: nav_ changed

  // Uncaught errors and unhandled rejections of the page, from the
  // debugger, kept for the web agent's next STATE once its script is in.
  std::atomic<bool> keep_exceptions_{false};
  std::mutex thrown_mu_;
  std::vector<ThrownException> thrown_;  // guarded by thrown_mu_; at most kMaxThrown
  int64_t thrown_dropped_ = 0;  // guarded by thrown_mu_; arrived while full

  bool agent_script_ = false;  // the injected script is installed
  std::unique_ptr<AgentPage> agent_page_;
  std::unique_ptr<agent::webagent::WebAgent> agent_;
};

}  // namespace marrowtide::driver::chrome
