// The web agent: for a page in the browser, which cannot open a TCP
// connection of its own, the program plays the app's SDK. It connects to
// the run's agent listener, says HELLO (platform "web", app package = the
// page's origin) and answers every PAUSE by freezing the page and sending,
// from one evaluation, the page's snapshots and the uncaught errors and
// unhandled rejections since the previous STATE (from the Page itself when
// it reports them, see Page::ReportsExceptions); RESUME lets the page run
// again.
//
// The freeze lives in the page: InjectedScript() (page_scripts/), installed in every
// document before the page's own scripts, wraps setTimeout, setInterval
// and requestAnimationFrame so that callbacks falling due while frozen run
// after RESUME, and the agent pauses CSS and Web animations through the
// Page. (Freezing the browser's virtual time would stop screenshots.) The
// script also offers the page globalThis.marrowtide.snapshot(name, fn),
// which publishes fn() under name at every PAUSE; a page that publishes
// nothing gets "screen" (path and hash of its location) and "url".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/protocol.h"

#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"

namespace marrowtide::agent::webagent {

// What the agent needs from the browser tab. Implementations must allow
// calls from the agent's thread while other threads use the tab.
class Page {
 public:
  virtual ~Page() = default;
  // Evaluates one expression in the page's main world and returns its value
  // as JSON text; a thrown exception is an error.
  virtual Result<std::string> Evaluate(const Context& ctx, std::string_view expression) = 0;
  // Sets the playback rate of the page's animations (0 pauses them).
  virtual Status SetAnimationRate(const Context& ctx, double rate) = 0;
  // True when the page reports its uncaught errors and unhandled rejections
  // through TakeExceptions; the agent then leaves out the ones the page's
  // window events saw, so that none is reported twice. (Window error events
  // say only "Script error." for a script of another origin, which every
  // file:// script is; the browser's debugger has the full details.)
  virtual bool ReportsExceptions() const { return false; }
  // The uncaught errors and unhandled rejections seen since the previous
  // call, oldest first. Called right after each PAUSE collection, so that
  // everything the page threw before it is in.
  virtual std::vector<Exception> TakeExceptions() { return {}; }
  // True once the page can no longer answer (its renderer crashed): the
  // agent then answers at once instead of asking again.
  virtual bool Crashed() const { return false; }
  // The page's state as pause(false) returns it (the JSON text of a STATE
  // body), collected when the page was last held, while nothing can have
  // changed it since; handed over once. The PAUSE of a page that reports
  // its own errors then needs no evaluation.
  virtual std::optional<std::string> TakeHeldState() { return std::nullopt; }
};

// The script to install in every new document before its own scripts run.
std::string_view InjectedScript();

// An expression whose value is the built-ins the injected script took
// before the page's scripts ran (page_scripts/builtins.js); in a document
// the script never reached, the same object taken now. Scripts of the
// driver take it as an argument, so that a page replacing a built-in does
// not break them.
std::string_view BuiltinsExpression();

struct Options {
  uint16_t port = 0;    // the agent listener on 127.0.0.1
  std::string version;  // SDK version text sent in HELLO
  std::string token;    // the run's token, sent in HELLO when set
  Logger logger;        // problems of the agent's own thread
};

// One connection to the agent listener, served on the agent's own thread.
// Thread safety: construct and destroy from one thread; nothing else to call.
class WebAgent {
 public:
  // Connects, sends HELLO and starts serving. `page` must outlive the agent.
  [[nodiscard]] static Result<std::unique_ptr<WebAgent>> Connect(const Context& ctx, Page* page,
                                                                 Options opts);
  // Stops serving, lets the page run again and closes the connection.
  ~WebAgent();
  WebAgent(const WebAgent&) = delete;
  WebAgent& operator=(const WebAgent&) = delete;

  // True once the host said GOODBYE or the connection ended.
  bool finished() const;

 private:
  struct Impl;
  explicit WebAgent(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace marrowtide::agent::webagent
