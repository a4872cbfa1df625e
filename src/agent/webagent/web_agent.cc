/*
 * Plays the SDK's side of the agent protocol for a browser page. Connect reads the page's origin,
 * dials the listener, sends HELLO and only then starts a thread that runs Serve. Serve handles one
 * message at a time: PAUSE goes through State and Collect, and the result is fitted to the frame
 * limit before it is written, while RESUME releases the page. However the loop ends, the page is
 * told to resume and the connection is closed. The destructor ends the loop and joins the thread
 * before the shared Impl is freed.
 */
#include "agent/webagent/web_agent.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <thread>

#include "agent/protocol.h"
#include "agent/webagent/fit_state.h"
#include "base/tcp.h"
#include "base/text.h"

namespace marrowtide::agent::webagent {
namespace {

// The host waits 5 seconds for a STATE; an evaluation gets most of that.
constexpr auto kEvalTimeout = std::chrono::seconds(4);
// One budget for reading the origin, dialing and sending HELLO together, not for each of them.
constexpr auto kHelloTimeout = std::chrono::seconds(10);
// The pause between attempts to collect a state; within kEvalTimeout that allows about 80 attempts
// at most.
constexpr auto kRetryInterval = std::chrono::milliseconds(50);

// Calls the global without checking for it: in a document the script has not reached, the
// evaluation fails and State tries again.
constexpr std::string_view kPauseScript = "globalThis.__marrowtideAgent.pause(true)";
// For a Page that reports uncaught errors itself.
constexpr std::string_view kPauseWithoutEventErrorsScript =
    "globalThis.__marrowtideAgent.pause(false)";
// The guard keeps this from throwing in a document without the script, where no timers are held.
constexpr std::string_view kResumeScript =
    "globalThis.__marrowtideAgent && globalThis.__marrowtideAgent.resume()";
constexpr std::string_view kOriginScript =
    "globalThis.__marrowtideAgent ? globalThis.__marrowtideAgent.origin() : location.origin";

// The text of a JSON string value.
Result<std::string> JsonStringValue(std::string_view json) {
  // The parsed string is a view into memory the parser owns, so it is copied out before the parser
  // goes out of scope.
  simdjson::dom::parser parser;
  std::string_view s;
  if (parser.parse(json).get_string().get(s)) return Errorf("not a JSON string: {}", json);
  return std::string(s);
}

}  // namespace

struct WebAgent::Impl {
  Page* page;
  Options opts;
  TcpConn conn;
  // Bounds the socket reads and writes of Serve. Page calls use contexts of their own, so the page
  // can still be resumed after this one is cancelled.
  Context life = Context::Background().WithCancel();
  std::thread thread;
  // Atomic because the serving thread sets it while other threads may call finished().
  std::atomic<bool> finished{false};

  void Serve();
  Message State(uint64_t id);
  Result<Message> Collect(const Context& ctx);
  void Resume();
};

WebAgent::WebAgent(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<WebAgent>> WebAgent::Connect(const Context& ctx, Page* page, Options opts) {
  auto bounded = ctx.WithTimeout(kHelloTimeout);
  auto origin_json = page->Evaluate(bounded, kOriginScript);
  if (!origin_json) return Wrap(origin_json.error(), "read page origin");
  auto origin = JsonStringValue(*origin_json);
  if (!origin) return Wrap(origin.error(), "read page origin");

  auto conn = TcpConn::Dial(bounded, "127.0.0.1", opts.port);
  if (!conn) return Wrap(conn.error(), "connect to agent listener");
  Message hello{.type = std::string(kHello),
                .protocol_version = kProtocolVersion,
                .version = opts.version,
                .platform = "web",
                .app_package = *origin,
                .token = opts.token};
  if (auto st = WriteWithDeadline(bounded, *conn, hello); !st)
    return Wrap(st.error(), "send hello");

  auto impl = std::make_unique<Impl>();
  impl->page = page;
  // Moved only now, since the dial and HELLO above still read the port, version and token.
  impl->opts = std::move(opts);
  impl->conn = std::move(*conn);
  // Moving the unique_ptr into the WebAgent does not move the Impl itself, so this pointer stays
  // valid until the destructor, which joins the thread first.
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->Serve(); });
  return std::unique_ptr<WebAgent>(new WebAgent(std::move(impl)));
}

WebAgent::~WebAgent() {
  // Cancelling before closing lets Serve see that life is done and treat the failed read as a
  // normal end, without a warning. The join can still wait for a page call in progress and for the
  // final Resume.
  impl_->life.Cancel();
  (void)impl_->conn.Close();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool WebAgent::finished() const { return impl_->finished.load(); }

void WebAgent::Impl::Serve() {
  const Logger& log = opts.logger;
  for (;;) {
    auto msg = ReadWithDeadline(life, conn);
    if (!msg) {
      // A cancelled agent or a closed connection is an ordinary end; other read errors are logged.
      if (!life.Done() && !Is(msg.error(), ErrorCode::kEOF)) {
        log.Warn("web agent read failed", {ErrAttr(msg.error())});
      }
      break;
    }
    if (msg->type == kPause) {
      // State runs on this same thread, so a RESUME that arrives meanwhile is not read until the
      // STATE has been written.
      if (auto st = WriteWithDeadline(life, conn, State(msg->id)); !st) {
        if (!life.Done()) log.Warn("web agent send state failed", {ErrAttr(st.error())});
        break;
      }
    } else if (msg->type == kResume) {
      Resume();
    } else if (msg->type == kGoodbye) {
      break;
    } else {
      log.Warn("web agent ignored a message", {Str("type", msg->type)});
    }
  }
  // However the conversation ends, the page must not stay frozen.
  Resume();
  (void)conn.Close();
  // Set last, so whoever sees true knows that the resume was already attempted and the connection
  // closed.
  finished = true;
}

// Freezes the page and collects its state in one evaluation. A page that
// cannot be evaluated still gets an answer, carrying the failure as an
// exception, so that the run records it instead of losing the step.
Message WebAgent::Impl::State(uint64_t id) {
  // One deadline covers the animation call and all the collection attempts together, so a slow
  // first step leaves less time for retries.
  auto ctx = Context::Background().WithTimeout(kEvalTimeout);
  if (auto st = page->SetAnimationRate(ctx, 0); !st) {
    opts.logger.Warn("web agent could not pause animations", {ErrAttr(st.error())});
  }
  Message state;
  // A page in the middle of a navigation has no document to ask for a
  // moment; the new one gets the script too, so asking again answers.
  Result<Message> decoded = Collect(ctx);
  while (!decoded && !page->Crashed() && SleepFor(ctx, kRetryInterval)) decoded = Collect(ctx);
  if (decoded) {
    state = std::move(*decoded);
  } else {
    int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    state.exceptions.push_back({.class_name = "WebAgentError",
                                .message = "collect page state: " + decoded.error().message(),
                                .unix_millis = now});
  }
  state.type = std::string(kState);
  state.id = id;
  // The host refuses a frame past the limit, which would lose the step.
  if (StateCuts cuts = FitState(state); cuts.cut()) {
    opts.logger.Warn("web agent cut the state to fit the frame limit",
                     {Int("bytes", int64_t(cuts.bytes)), Int("limit", kMaxFrameSize),
                      Int("exceptions_dropped", int64_t(cuts.exceptions_dropped)),
                      Str("snapshots_omitted", FormatList(cuts.snapshots_omitted))});
  }
  return state;
}

Result<Message> WebAgent::Impl::Collect(const Context& ctx) {
  // Asked once, so that the choice of pause script and the later merge of exceptions agree; a
  // mismatch could lose errors or report them twice.
  bool page_reports = page->ReportsExceptions();
  std::optional<std::string> text;
  // Held state is already the plain JSON text. Evaluate returns that text wrapped in a JSON
  // string, which has to be unwrapped before decoding.
  if (page_reports) text = page->TakeHeldState();
  if (!text) {
    auto collected =
        page->Evaluate(ctx, page_reports ? kPauseWithoutEventErrorsScript : kPauseScript);
    if (!collected) return std::unexpected(collected.error());
    auto value = JsonStringValue(*collected);
    if (!value) return std::unexpected(value.error());
    text = std::move(*value);
  }
  auto msg = DecodeMessage(*text);
  if (!msg) return msg;
  if (page_reports) {
    // Taken only after the state has decoded, because taking hands the exceptions over: a failed
    // attempt leaves them with the page for the next try.
    std::vector<Exception> thrown = page->TakeExceptions();
    if (!thrown.empty()) {
      msg->exceptions.insert(msg->exceptions.end(), std::make_move_iterator(thrown.begin()),
                             std::make_move_iterator(thrown.end()));
      // The script's own records, such as a failing snapshot function, need merging by time with
      // the page's. Equal times keep their order: a script record at 1005 and page exceptions at
      // 1000 and 1005 come out as 1000, the script's 1005, the page's 1005.
      std::stable_sort(msg->exceptions.begin(), msg->exceptions.end(),
                       [](const Exception& a, const Exception& b) {
                         return a.unix_millis < b.unix_millis;
                       });
    }
  }
  return msg;
}

// Starts from a background context because Serve also calls this after life is cancelled. The two
// steps are independent: when the script cannot be evaluated, the animation rate is still
// restored.
void WebAgent::Impl::Resume() {
  auto ctx = Context::Background().WithTimeout(kEvalTimeout);
  if (auto r = page->Evaluate(ctx, kResumeScript); !r) {
    opts.logger.Debug("web agent resume failed", {ErrAttr(r.error())});
  }
  if (auto st = page->SetAnimationRate(ctx, 1); !st) {
    opts.logger.Debug("web agent could not resume animations", {ErrAttr(st.error())});
  }
}

}  // namespace marrowtide::agent::webagent
