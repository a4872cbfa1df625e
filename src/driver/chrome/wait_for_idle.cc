// Driver::WaitForIdle: when the page is ready for the next step. The page
// counts as settled once its document has loaded and has a body, the main
// frame is not loading, no request is in flight, no timeout of the page
// falls due within the time left and the page's short-lived asynchronous
// work is done, and then either a whole rendering update has passed with
// no change while nothing ongoing is there, or the DOM and the network
// have been quiet for kQuietPeriod (measured from the start of the wait,
// so that a navigation an action has only just asked for is seen); see
// WaitSettled and watch_idle.js. When the pointer's hover is stale, the
// mouse moves where it rests, so that whatever the pointer is over now
// gets its hover at once (the browser does it at some later frame, which
// would make the next step depend on timing), and the page must still be
// settled after that. Whether it settled or the wait ran out, the page is
// then frozen (timers held, animations paused) until the web agent's next
// RESUME, so that the next step's captures and its snapshot all describe
// one state; when it stands still, its state is collected with the hold
// for that PAUSE (TakeHeldState). Beside the wait, the next picture and
// hierarchy are taken early when the page allows it (early_capture.cc).
#include <fmt/format.h>
#include <simdjson.h>

#include <algorithm>
#include <thread>

#include "agent/webagent/web_agent.h"
#include "base/json.h"
#include "driver/chrome/cdp_client.h"
#include "driver/chrome/cdp_json.h"
#include "driver/chrome/web_driver.h"

namespace marrowtide::driver::chrome {

namespace dom = simdjson::dom;

namespace {

// How long freezing the page may take once the wait is over (it runs past
// a wait that ran out, so that the caller sees its own deadline).
constexpr Duration kHoldTimeout = std::chrono::seconds(1);

// Holds the page and tells its marks (early_capture.cc), on a timeline the
// wait has paused or not, and, when it stands still, its state for the
// PAUSE that follows (TakeHeldState).
std::string HoldScript(bool timeline_paused) {
  return fmt::format(
      "(a => a ? (a.hold(), (m => ({{marks: m, state: m && m !== '{}' && m !== '{}' && "
      "a.heldState ? a.heldState() : null}}))(a.marks({}))) : false)(globalThis.__marrowtideAgent)",
      kAnimatingMarks, kHoverMarks, timeline_paused);
}

// Requests that stay open for the life of the page.
bool LongLived(std::string_view type) { return type == "EventSource" || type == "WebSocket"; }

int64_t Millis(Duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// How long the wait waits for animations to start (watch_idle.js
// `starting`): they do within a frame or two, and one that never does must
// not hold every step back.
constexpr Duration kAnimationStartBound = std::chrono::milliseconds(100);

// The longest wait for the page's next rendering update in one probe; a
// page busy for longer is looked at again (and the quiet period decides).
constexpr int64_t kFrameBoundMillis = 200;

// The document's side of the idle state (watch_idle.js), once the page has
// gone through a rendering update. A document the agent's script never
// reached knows only whether it loaded.
std::string IdleProbe(int64_t budget_millis, int64_t frame_millis) {
  return fmt::format(
      "globalThis.__marrowtideAgent && globalThis.__marrowtideAgent.settle ? "
      "globalThis.__marrowtideAgent.settle({0}, {1}) : "
      "{{ready: document.readyState === 'complete', body: !!document.body, quiet: 1e9, "
      "timerSoon: false}}",
      budget_millis, frame_millis);
}

struct PageIdle {
  bool ready = false, body = false, timer_soon = true, framed = false, hover_stale = false;
  double quiet_millis = 0;
  int64_t busy = 0;
  int64_t pending = -1;  // unknown
  int64_t starting = 0;   // animations
  int64_t changes_before = -1, changes = -2;
};

PageIdle ReadPageIdle(dom::element root) {
  PageIdle p;
  IgnoreError(root["ready"].get_bool().get(p.ready));
  IgnoreError(root["body"].get_bool().get(p.body));
  IgnoreError(root["timerSoon"].get_bool().get(p.timer_soon));
  IgnoreError(root["quiet"].get_double().get(p.quiet_millis));
  IgnoreError(root["framed"].get_bool().get(p.framed));
  IgnoreError(root["busy"].get_int64().get(p.busy));
  IgnoreError(root["pending"].get_int64().get(p.pending));
  IgnoreError(root["changesBefore"].get_int64().get(p.changes_before));
  IgnoreError(root["changes"].get_int64().get(p.changes));
  IgnoreError(root["hoverStale"].get_bool().get(p.hover_stale));
  IgnoreError(root["starting"].get_int64().get(p.starting));
  return p;
}

}  // namespace

void Driver::OnNetworkEvent(const CdpEvent& ev) {
  auto parsed = Parse(ev.params);
  if (!parsed) return;
  dom::element root = (*parsed)->root;
  std::lock_guard lock(net_mu_);
  net_.last_activity = Clock::now();
  if (ev.method == "Network.requestWillBeSent") {
    std::string loader = StringAt(root, "/loaderId");
    // A worker's own script has no loader of the page's: its end is told
    // to the worker's target, never here (the worker counts in the page).
    if (LongLived(StringAt(root, "/type")) || loader.empty()) return;
    net_.in_flight[StringAt(root, "/requestId")] = {StringAt(root, "/frameId"), loader};
  } else if (ev.method == "Network.loadingFinished" || ev.method == "Network.loadingFailed") {
    net_.in_flight.erase(StringAt(root, "/requestId"));
  } else if (ev.method == "Page.frameStartedLoading" && StringAt(root, "/frameId") == target_id_) {
    net_.main_loading = true;
  } else if (ev.method == "Page.frameStoppedLoading" && StringAt(root, "/frameId") == target_id_) {
    net_.main_loading = false;
  } else if (ev.method == "Page.frameNavigated" &&
             StringAt(root, "/frame/id") == target_id_) {
    // The requests of the main frame's previous document end with it,
    // whether or not the browser reports their end.
    std::string loader = StringAt(root, "/frame/loaderId");
    std::erase_if(net_.in_flight, [&](const auto& r) {
      return r.second.frame_id == target_id_ && r.second.loader_id != loader;
    });
  }
}

Driver::NetworkQuiet Driver::Network() {
  std::lock_guard lock(net_mu_);
  return {.in_flight = net_.in_flight.size(),
          .main_loading = net_.main_loading,
          .last_activity = net_.last_activity};
}

Status Driver::WaitForIdle(const Context& caller, Duration timeout) {
  if (auto st = CheckOpen(); !st) return st;
  held_ = false;
  Clock::time_point started = Clock::now();
  Clock::time_point deadline = started + std::max(timeout, Duration::zero());
  if (auto d = caller.Deadline()) deadline = std::min(deadline, *d);
  Context bounded = caller.WithDeadline(deadline);
  {
    std::lock_guard lock(early_mu_);
    held_state_.reset();
  }
  bool timeline_paused = StartEarlyCapture(bounded);
  Status settled = WaitSettled(bounded, started);
  // The walk need not wait for the hold: it serves only while the page
  // shows what it showed when the picture was asked for.
  if (settled) StartEarlyHierarchy();
  // A run that is being cancelled does not need the page held; one whose
  // wait ran out does.
  auto err = caller.Err();
  std::string marks;
  // (A navigation meanwhile brought a timeline that is not paused.)
  if (!err || !Is(*err, ErrorCode::kCancelled)) {
    marks = HoldPage(timeline_paused && animations_paused_.load());
  }
  // The early captures are for a page that settled and stands still, and
  // showed the same from when the picture was asked for to the hold.
  if (settled && held_) {
    ConfirmEarlyCapture(marks);
  } else {
    DropEarlyCapture();
  }
  if (!settled && err) return std::unexpected(*err);
  return settled;
}

// Two ways to be settled, both only once the document is ready, the main
// frame is not loading, no request is in flight, no timeout falls due
// soon, the page's short-lived work (messages, fetches) is done and its
// new animations have started: (1) through one whole rendering update nothing changed, nothing
// was asked of the network, and none of the page's own asynchronous work
// that the agent tracks is under way (watch_idle.js), so nothing is left
// that could change the page without outside input; or (2) the DOM and
// the network have been quiet for kQuietPeriod, for pages whose work
// never ends (an interval, an animation loop, an open socket) or that the
// agent does not watch. After the hover the page must settle again, and
// for (1) nothing may have changed since the probe before the hover.
Status Driver::WaitSettled(const Context& ctx, Clock::time_point started) {
  bool hovered = false;
  // The DOM's change count before the hover, for the first probe after it.
  std::optional<int64_t> before_hover;
  for (;;) {
    Duration wait = kSearchInterval;
    Clock::time_point sent = Clock::now();
    Duration left = ctx.Deadline() ? *ctx.Deadline() - sent : std::chrono::hours(1);
    int64_t left_millis = std::max<int64_t>(0, Millis(left));
    auto probe = EvaluateAwaiting(
        ctx, IdleProbe(left_millis, std::min(left_millis, kFrameBoundMillis)), true);
    std::optional<int64_t> baseline = std::exchange(before_hover, std::nullopt);
    if (probe) {
      if (auto p = Parse(*probe)) {
        PageIdle page = ReadPageIdle((*p)->root);
        NetworkQuiet net = Network();
        Clock::time_point now = Clock::now();
        Duration since_start = now - started;
        Duration dom_quiet =
            std::min(since_start, std::chrono::duration_cast<Duration>(
                                      std::chrono::duration<double, std::milli>(page.quiet_millis)));
        Duration net_quiet = std::min(since_start, now - net.last_activity);
        bool started = page.starting == 0 || since_start >= kAnimationStartBound;
        // They start with a frame, and the next probe waits for one.
        if (!started && page.framed) wait = Duration::zero();
        if (page.ready && page.body && !page.timer_soon && page.busy == 0 && started &&
            net.in_flight == 0 && !net.main_loading) {
          Duration quiet = std::min(dom_quiet, net_quiet);
          bool still = page.framed && page.pending == 0 &&
                       page.changes == baseline.value_or(page.changes_before) &&
                       net.last_activity < sent;
          // The rendering update waited through did the browser's own
          // hover update; only a pointer left over something else needs
          // the mouse moved.
          if (still && !page.hover_stale) return Ok();
          if (still || quiet >= kQuietPeriod) {
            // What the hover starts (a menu, a button that shows) counts
            // like any other change: the probe looks again at once.
            if (hovered || !HoverAgain(ctx)) return Ok();
            hovered = true;
            before_hover = page.changes;
            continue;
          }
          // Without a rendering update to wait on, the quiet period paces
          // the probes.
          if (!page.framed) wait = std::max(kSearchInterval, kQuietPeriod - quiet);
        }
      }
    }
    // A failed probe (the document changing under it) is one more reason
    // to look again.
    if (auto gone = client_->Gone()) return std::unexpected(*gone);
    if (auto st = SleepFor(ctx, wait); !st) return st;
  }
}

bool Driver::HoverAgain(const Context& ctx) {
  std::optional<std::pair<double, double>> at;
  {
    std::lock_guard lock(net_mu_);
    at = pointer_;
  }
  if (!at) return false;
  JsonWriter w;
  w.BeginObject()
      .Key("type")
      .String("mouseMoved")
      .Key("x")
      .Float(at->first)
      .Key("y")
      .Float(at->second)
      .EndObject();
  return Call(ctx, "Input.dispatchMouseEvent", w.str()).has_value();
}

std::string Driver::HoldPage(bool timeline_paused) {
  if (!agent_) return "";  // nothing would let it run again
  animations_paused_ = false;
  auto ctx = Context::Background().WithTimeout(kHoldTimeout);
  // The timers and the animations are held together, in one round trip.
  Result<std::string> paused;
  Result<std::string> held = MakeError("not asked");
  // What the state handed to the PAUSE must find unchanged.
  HeldState state{.asked = StampNow()};
  {
    std::jthread animations([&] { paused = SetTimelineRate(ctx, 0); });
    // The page's marks and state once its agent took the hold, "false"
    // when it has no agent.
    held = EvaluateAwaiting(ctx, HoldScript(timeline_paused), false);
    if (!held) opts_.logger.Debug("hold page failed", {ErrAttr(held.error())});
    held_ = held && *held != "false";
  }
  if (!paused) opts_.logger.Debug("pause animations failed", {ErrAttr(paused.error())});
  animations_paused_ = paused.has_value();
  held_ = held_ && paused;
  if (!held_) return "";
  auto reply = Parse(*held);
  if (!reply) return "";
  dom::element root = (*reply)->root;
  std::string_view text;
  if (!root["state"].get_string().get(text)) {
    state.text = std::string(text);
    std::lock_guard lock(early_mu_);
    held_state_ = std::move(state);
  }
  return StringAt(root, "/marks");
}

std::optional<std::string> Driver::TakeHeldState() {
  std::optional<HeldState> state;
  {
    std::lock_guard lock(early_mu_);
    state = std::exchange(held_state_, std::nullopt);
  }
  if (!state || !UnchangedSince(state->asked)) return std::nullopt;
  ++held_states_used_;
  return std::move(state->text);
}

Driver::PageStamp Driver::StampNow() {
  PageStamp s{.outside_changes = outside_changes_.load(), .at = Clock::now()};
  std::lock_guard lock(capture_mu_);
  s.navigations = navigations_;
  return s;
}

bool Driver::UnchangedSince(const PageStamp& since) {
  if (since.outside_changes != outside_changes_.load() || Network().last_activity >= since.at) {
    return false;
  }
  std::lock_guard lock(capture_mu_);
  return since.navigations == navigations_;
}

Result<std::string> Driver::SetTimelineRate(const Context& ctx, double rate) {
  JsonWriter w;
  w.BeginObject().Key("playbackRate").Float(rate).EndObject();
  return Call(ctx, "Animation.setPlaybackRate", w.str());
}

}  // namespace marrowtide::driver::chrome
