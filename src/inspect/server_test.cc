// The inspection HTTP server over a real loopback socket.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <thread>

#include "inspect/testing/fixtures.h"

namespace marrowtide::inspect {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::AppendText;
using testing::MakeRun;
using testing::MetaJson;
using testing::StepLine;
using testing::TempDir;
using testing::TestServer;
using testing::WriteText;

// 24 bytes, an 8-byte PNG signature and 16 bytes of text. The range tests rely on this layout:
// bytes 1-3 are "PNG", the last five are "bytes", and offset 999 lies past the end.
constexpr std::string_view kPng = "\x89PNG\r\n\x1a\nfake image bytes";

// A raw HTTP/1.1 connection, for streams and hand-made request lines.
class RawConn {
 public:
  // Connects at once. A failure is recorded with EXPECT because googletest's fatal ASSERT macros
  // cannot be used in a constructor.
  explicit RawConn(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  }
  // Closing the socket is how a test makes its client leave. The server's stream notices only when
  // a later write to it fails.
  ~RawConn() { ::close(fd_); }
  void Send(std::string_view text) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return, where SIGPIPE would
    // otherwise end the whole test process. The requests are short, so one send is expected to
    // take all of the text.
    ASSERT_EQ(::send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(text.size()));
  }
  // Reads whatever arrives until `window` has passed or the peer closes.
  std::string ReadFor(Duration window) {
    // The result is everything received since the connection was opened, not just what came in
    // this window. A count over a later call's result therefore also covers what earlier calls
    // read, response headers included.
    auto end = Clock::now() + window;
    while (Clock::now() < end) {
      pollfd p{fd_, POLLIN, 0};
      int ms = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
      // The time left can round down to 0, or turn negative when the clock passes `end` after the
      // loop test. poll takes a negative timeout as "wait for ever", hence the floor of 1 ms. A
      // timeout or an interrupted poll goes back to the loop test.
      if (::poll(&p, 1, std::max(ms, 1)) <= 0) continue;
      char buf[4096];
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // 0 means that the peer closed and a negative value is an error. Either ends the wait early,
      // so a long window costs nothing when the server closes after its answer.
      if (n <= 0) break;
      got_.append(buf, static_cast<size_t>(n));
    }
    return got_;
  }

 private:
  int fd_;
  // Grows over the life of the connection and is not cleared between ReadFor calls.
  std::string got_;
};

// Counts occurrences by searching again one character after each hit, so overlapping ones count
// too: "aa" occurs twice in "aaa".
size_t Count(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t pos = haystack.find(needle); pos != std::string_view::npos;
       pos = haystack.find(needle, pos + 1)) {
    n++;
  }
  return n;
}

// Builds a request without a body. The Host header must carry the bound port, or HostAllowed
// answers 403. "Connection: close" lets ReadFor return as soon as an ordinary answer is complete.
std::string Request(std::string_view method, std::string_view target, int port) {
  return fmt::format("{} {} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", method,
                     target, port);
}

// Serves one run, "abc", with two steps and one PNG screenshot, next to a file outside the runs
// directory that no answer may contain.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runs directory is a level below the temporary one, so that secret.txt is its sibling and
    // a path climbing out with ".." would have something to find.
    runs_ = tmp_.path() / "runs";
    fs::path abc = MakeRun(runs_, "abc", MetaJson("2024-05-01T10:00:00Z"));
    // Only step 1 has a screen. Step 2 is the bare form, which the route table compares as a whole
    // body.
    AppendText(abc / "trace.jsonl", StepLine(1, R"("screen":"Home")") + StepLine(2));
    fs::create_directories(abc / "screenshots");
    WriteText(abc / "screenshots" / "step-00001.png", kPng);
    // This file exists, so the 404 for its name comes from the route accepting only names ending
    // in .png, not from a missing file.
    WriteText(abc / "screenshots" / "step-00001.jpg", "jpeg");
    WriteText(tmp_.path() / "secret.txt", "outside the runs directory");
    server_ = std::make_unique<TestServer>(ServerOptions{.runs_directory = runs_});
  }

  TempDir tmp_;
  fs::path runs_;
  // Declared last and so destroyed first: the server is gone before the directory that it reads.
  std::unique_ptr<TestServer> server_;
};

TEST_F(ServerTest, RoutesStatusesAndBodies) {
  struct Case {
    std::string method, path;
    int status;
    std::string body;  // compared whole unless it ends with "*" (prefix)
  };
  // "." and ".." fit the id pattern of the routes, so those cases get as far as the run lookup and
  // answer "run not found". An encoded slash is decoded before matching and then fits no route,
  // which gives "404 page not found". The twenty-digit index overflows int64_t and counts as not
  // numeric, while -1 parses and is merely absent. For "+-1" the parser drops the plus and refuses
  // the minus behind it.
  const Case cases[] = {
      // Method checks on the list and run routes.
      {"POST", "/api/runs", 405, "method not allowed\n"},
      {"DELETE", "/api/runs/abc", 405, "method not allowed\n"},
      // Steps.
      {"GET", "/api/runs/abc/steps/x", 400, "step index must be numeric\n"},
      {"GET", "/api/runs/abc/steps/1.0", 400, "step index must be numeric\n"},
      {"GET", "/api/runs/abc/steps/+-1", 400, "step index must be numeric\n"},
      {"GET", "/api/runs/abc/steps/99999999999999999999", 400, "step index must be numeric\n"},
      {"GET", "/api/runs/abc/steps/-1", 404, "step not found\n"},
      {"GET", "/api/runs/abc/steps/7", 404, "step not found\n"},
      {"GET", "/api/runs/nope/steps/1", 404, "run not found\n"},
      {"GET", "/api/runs/abc/steps/2", 200, R"({"step":2,"timestamp":"2024-05-01T12:00:02.5+02:00"})" "\n"},
      {"GET", "/api/runs/abc/steps/+1", 200, R"({"step":1,*)"},
      // Ids that would leave the runs directory.
      {"GET", "/api/runs/../steps/1", 404, "run not found\n"},
      {"GET", "/api/runs/./steps/1", 404, "run not found\n"},
      {"GET", "/api/runs/%2e%2e/steps/1", 404, "run not found\n"},
      {"GET", "/api/runs/%2E%2E/", 404, "run not found\n"},
      {"GET", "/api/runs/../screenshots/step-00001.png", 404, "run not found\n"},
      {"GET", "/api/runs/..", 404, "run not found\n"},
      {"GET", "/api/runs/abc/..%2f..%2fsecret.txt", 404, "404 page not found\n"},
      {"GET", "/api/runs/abc/screenshots/..%2f..%2f..%2fsecret.png", 404, "404 page not found\n"},
      {"GET", "/api/runs/" + std::string(5000, 'a'), 404, "run not found\n"},
      {"GET", "/api/runs/a%20b", 404, "404 page not found\n"},
      // Screenshots.
      {"GET", "/api/runs/abc/screenshots/step-00001.jpg", 404, "404 page not found\n"},
      {"GET", "/api/runs/abc/screenshots/step-00009.png", 404, "404 page not found\n"},
      // Other API paths and the UI fallback.
      {"GET", "/api/nothing", 404, "404 page not found\n"},
      {"POST", "/api/", 404, "404 page not found\n"},
      {"GET", "/runs/abc", 200, "<!doctype html><html lang=\"en\"><head><title>fixture*"},
      {"GET", "/runs/../../secret.txt", 200, "<!doctype html>*"},
      {"GET", "/assets/app-1234.js", 200, "console.log(\"fixture app\");\n"},
      {"GET", "/assets/../assets/app-1234.css", 200, "body{color:#111}\n"},
      {"GET", "/assets", 200, "<!doctype html>*"},
  };
  auto client = server_->Client();
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    auto res = client.send(req);
    // An empty result means that no HTTP answer came at all. The test has to stop here, since the
    // lines below dereference it.
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.method << " " << c.path;
    if (c.body.ends_with("*")) {
      EXPECT_TRUE(res->body.starts_with(c.body.substr(0, c.body.size() - 1)))
          << c.path << ": " << res->body.substr(0, 200);
    } else {
      EXPECT_EQ(res->body, c.body) << c.method << " " << c.path;
    }
    // Every error in the table is written by the server's WriteText, which sets both headers.
    // nosniff keeps a browser from treating an error text as another type.
    if (res->status >= 400) {
      EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.path;
      EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.path;
    }
    // Checked whatever the status, so that a leak inside a 200 answer is caught as well.
    EXPECT_EQ(res->body.find("outside the runs directory"), std::string::npos) << c.path;
  }
}

TEST_F(ServerTest, JsonAnswers) {
  auto list = server_->Get("/api/runs");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->get_header_value("Content-Type"), "application/json");
  EXPECT_TRUE(list->body.starts_with(R"([{"id":"abc","started_at":"2024-05-01T10:00:00Z",)"));
  // in_progress is the last key here, which also shows that a run without troubles carries none of
  // the extra trouble keys. The newline is added by WriteJsonAnswer.
  EXPECT_TRUE(list->body.ends_with("\"in_progress\":true}]\n")) << list->body;
  // With nothing after the prefix, HandleRunsTree passes the request to the list handler, so both
  // spellings must give the same bytes.
  auto tree = server_->Get("/api/runs/");
  ASSERT_TRUE(tree);
  EXPECT_EQ(tree->body, list->body);

  // The detail route accepts one optional trailing slash.
  for (const char* path : {"/api/runs/abc", "/api/runs/abc/"}) {
    auto detail = server_->Get(path);
    ASSERT_TRUE(detail);
    EXPECT_EQ(detail->status, 200) << path;
    EXPECT_NE(detail->body.find(R"("step_count":2)"), std::string::npos);
    EXPECT_NE(detail->body.find(R"("steps":[{"index":1,)"), std::string::npos) << detail->body;
  }

  // <, > and & are escaped in every JSON answer.
  fs::path html = MakeRun(runs_, "html", MetaJson("2024-05-01T11:00:00Z", "", "<a&b>.ts"));
  // This run is created while the server is already up and must be found without a restart.
  AppendText(html / "trace.jsonl", StepLine(1, R"("screen":"<b>")"));
  auto escaped = server_->Get("/api/runs/html/steps/1");
  ASSERT_TRUE(escaped);
  EXPECT_EQ(escaped->body,
            R"({"step":1,"timestamp":"2024-05-01T12:00:01.5+02:00","screen":"\u003cb\u003e"})" "\n");
  auto meta = server_->Get("/api/runs/html");
  ASSERT_TRUE(meta);
  EXPECT_NE(meta->body.find(R"("spec_path":"\u003ca\u0026b\u003e.ts")"), std::string::npos);

}

// Former bug: one bad trace line or a bad meta.json hid the run from the
// list and its detail answered 500. Both stay listed and readable, with the
// trouble named in additive keys.
TEST(ServerTroubledRuns, ListedAndReadableWithWhatCouldNotBeRead) {
  TempDir tmp;
  fs::path lines = MakeRun(tmp.path(), "lines", MetaJson("2024-05-01T11:00:00Z"));
  AppendText(lines / "trace.jsonl",
             StepLine(1) + "{\"step\":2,,}\n" + "\x01\xff not json\n" + StepLine(4, R"("screen":"S")") +
                 R"({"step":5,"timest)");  // torn last line: not counted
  fs::path meta = MakeRun(tmp.path(), "meta", "{\"seed\":1,\"started_at\":\"yesterday\"}");
  // Here the trace is fine and only started_at in meta.json cannot be decoded.
  AppendText(meta / "trace.jsonl", StepLine(1, R"("screen":"M")"));
  TestServer server({.runs_directory = tmp.path()});

  auto list = server.Get("/api/runs");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_NE(list->body.find(R"("id":"lines")"), std::string::npos) << list->body;
  EXPECT_NE(list->body.find(R"("step_count":2,"violation_count":0,"in_progress":true,)"
                            R"("unreadable_lines":2,"first_unreadable_line":2})"),
            std::string::npos)
      << list->body;
  EXPECT_NE(list->body.find(R"("id":"meta")"), std::string::npos);
  // Only the start of the message is compared; the cause behind the colon is left open.
  EXPECT_NE(list->body.find(R"("meta_error":"decode meta: field started_at: )"), std::string::npos)
      << list->body;

  auto detail = server.Get("/api/runs/lines");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->status, 200) << detail->body;
  EXPECT_NE(detail->body.find(R"("unreadable_lines":2,"first_unreadable_line":2,"meta":)"),
            std::string::npos)
      << detail->body;
  // Steps are looked up by the number in their line, not by position: step 4 is only the second
  // readable one.
  auto step = server.Get("/api/runs/lines/steps/4");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->status, 200);
  EXPECT_NE(step->body.find(R"("screen":"S")"), std::string::npos);
  // Step 2 stood on a line that could not be read, so it counts as absent (404) and not as a
  // server error.
  auto skipped = server.Get("/api/runs/lines/steps/2");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->status, 404);

  auto broken = server.Get("/api/runs/meta");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 200) << broken->body;
  // A run whose meta.json does not decode is reported as not in progress, followed by the reason.
  EXPECT_NE(broken->body.find(R"("in_progress":false,"meta_error":"decode meta: )"), std::string::npos)
      << broken->body;
  // Reading a step must not depend on meta.json being decodable.
  auto meta_step = server.Get("/api/runs/meta/steps/1");
  ASSERT_TRUE(meta_step);
  EXPECT_EQ(meta_step->status, 200);

  // Without meta.json a directory is still no run.
  fs::create_directories(tmp.path() / "plain");
  auto plain = server.Get("/api/runs/plain");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->status, 404);
}

// A step line above the list reader's 16 MiB limit: the list leaves the run
// out, while the run itself (indexed without a limit) still opens and reads.
TEST(ServerHugeLines, ListLeavesRunOutDetailAndStepServe) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "huge", MetaJson("2024-05-01T10:00:00Z"));
  // 17 << 20 is 17,825,792 bytes of payload, above the list reader's 16,777,216.
  AppendText(run / "trace.jsonl",
             StepLine(1, fmt::format(R"("snapshots":{{"blob":"{}"}})", std::string(17 << 20, 'z'))));
  // A second, ordinary run shows that the oversized line costs the list only the run it belongs
  // to.
  MakeRun(tmp.path(), "small", MetaJson("2024-05-01T11:00:00Z"));
  TestServer server({.runs_directory = tmp.path()});
  auto list = server.Get("/api/runs");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->status, 200);
  EXPECT_EQ(list->body.find("huge"), std::string::npos);
  EXPECT_NE(list->body.find("small"), std::string::npos);
  auto detail = server.Get("/api/runs/huge");
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->status, 200);
  EXPECT_NE(detail->body.find(R"("step_count":1)"), std::string::npos);
  auto step = server.Get("/api/runs/huge/steps/1");
  ASSERT_TRUE(step);
  EXPECT_EQ(step->status, 200);
  // The step holds the whole payload plus the JSON around it, so a body cut short would fail here.
  EXPECT_GT(step->body.size(), 17u << 20);
}

// A runs directory that does not exist is an empty list, not an error. The body must be an array
// because a client that loops over the list could not loop over null.
TEST(ServerMissingRuns, EmptyArrayNeverNull) {
  TempDir tmp;
  TestServer server({.runs_directory = tmp.path() / "missing"});
  auto res = server.Get("/api/runs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "[]\n");
}

TEST_F(ServerTest, ForeignHostIsRefused) {
  // These are, in order, a foreign name without a port, a foreign name with the right port, an
  // allowed name with the wrong port, and a loopback address that is not one of the accepted
  // names.
  for (std::string host : {std::string("evil.example"), fmt::format("evil.example:{}", server_->port()),
                           std::string("127.0.0.1:1"), fmt::format("127.0.0.2:{}", server_->port())}) {
    auto res = server_->Client().Get("/api/runs", {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 403) << host;
    EXPECT_EQ(res->body.find("abc"), std::string::npos);
  }
  // In "[::1]:port" the server splits at the last colon, which stands behind the bracket, so the
  // colons inside the address do not disturb it.
  for (std::string host : {fmt::format("localhost:{}", server_->port()),
                           fmt::format("[::1]:{}", server_->port())}) {
    auto res = server_->Client().Get("/api/runs", {{"Host", host}});
    ASSERT_TRUE(res) << host;
    EXPECT_EQ(res->status, 200) << host;
  }
}

// Brotli at the library's setting takes seconds on a long run's detail.
TEST_F(ServerTest, BrowsersOfferingBrotliGetGzip) {
  auto client = server_->Client();
  // Keeps the client from decoding the body, as the encoding that the server chose is what is
  // being tested.
  client.set_decompress(false);
  auto res = client.Get("/api/runs", {{"Accept-Encoding", "gzip, deflate, br"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Encoding"), "gzip");
  // Taking "br" out leaves an empty Accept-Encoding, so the answer goes out uncompressed. A
  // missing header reads as an empty string.
  auto only_br = client.Get("/api/runs", {{"Accept-Encoding", "br"}});
  ASSERT_TRUE(only_br);
  EXPECT_EQ(only_br->get_header_value("Content-Encoding"), "");
}

TEST_F(ServerTest, ScreenshotsWithRangesAndConditionalRequests) {
  auto client = server_->Client();
  auto whole = client.Get("/api/runs/abc/screenshots/step-00001.png");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(whole->body, kPng);
  std::string etag = whole->get_header_value("ETag");
  std::string modified = whole->get_header_value("Last-Modified");
  // A missing header reads as "", and sending that back below would test nothing, so the test
  // stops here if either validator is absent.
  ASSERT_FALSE(etag.empty());
  ASSERT_FALSE(modified.empty());

  // Both ends of a byte range are inclusive, so 1-3 is three bytes, and Content-Range names the
  // full size of 24 behind the slash.
  auto part = client.Get("/api/runs/abc/screenshots/step-00001.png", {{"Range", "bytes=1-3"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "PNG");
  EXPECT_EQ(part->get_header_value("Content-Range"), fmt::format("bytes 1-3/{}", kPng.size()));

  // A range without a start asks for the last bytes: -5 on 24 bytes is offsets 19 to 23.
  auto tail = client.Get("/api/runs/abc/screenshots/step-00001.png", {{"Range", "bytes=-5"}});
  ASSERT_TRUE(tail);
  EXPECT_EQ(tail->status, 206);
  EXPECT_EQ(tail->body, "bytes");

  // The range starts past the 24 bytes, so nothing can satisfy it.
  auto beyond = client.Get("/api/runs/abc/screenshots/step-00001.png", {{"Range", "bytes=999-"}});
  ASSERT_TRUE(beyond);
  EXPECT_EQ(beyond->status, 416);

  auto same = client.Get("/api/runs/abc/screenshots/step-00001.png", {{"If-None-Match", etag}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->status, 304);
  EXPECT_EQ(same->body, "");
  // The date sent back equals the file's own, and equal has to count as not modified. HTTP dates
  // hold whole seconds, so fractions in the file's time must not make it look newer.
  auto since = client.Get("/api/runs/abc/screenshots/step-00001.png",
                          {{"If-Modified-Since", modified}});
  ASSERT_TRUE(since);
  EXPECT_EQ(since->status, 304);
  // The validator in If-Range does not match, so the client's partial copy is out of date. The
  // range is then ignored and the whole file sent with 200.
  auto stale_range = client.Get("/api/runs/abc/screenshots/step-00001.png",
                                {{"Range", "bytes=1-3"}, {"If-Range", "\"other\""}});
  ASSERT_TRUE(stale_range);
  EXPECT_EQ(stale_range->status, 200);
  EXPECT_EQ(stale_range->body, kPng);
}

// Former bug: a link inside screenshots/ was followed (it served
// /etc/shadow), and a run id linked to a directory outside the runs
// directory was served though not listed.
TEST_F(ServerTest, NothingIsServedThroughSymbolicLinks) {
  fs::path abc = runs_ / "abc";
  WriteText(tmp_.path() / "secret.png", "outside the runs directory");
  fs::create_symlink(tmp_.path() / "secret.png", abc / "screenshots" / "step-00002.png");
  // This link points to a proper screenshot in the same directory and is refused all the same: the
  // rule is no links, wherever they lead.
  fs::create_symlink("step-00001.png", abc / "screenshots" / "step-00003.png");
  fs::create_directory(abc / "screenshots" / "step-00004.png");
  // An ordinary open of a FIFO for reading blocks until a writer appears, so this case also checks
  // that the request does not hang.
  ASSERT_EQ(::mkfifo((abc / "screenshots" / "step-00005.png").c_str(), 0600), 0);
  // A run whose screenshots directory is a link to one outside.
  fs::path linked_shots = MakeRun(runs_, "shots", MetaJson("2024-05-01T10:00:00Z"));
  fs::create_directories(tmp_.path() / "elsewhere");
  WriteText(tmp_.path() / "elsewhere" / "step-00001.png", kPng);
  // The last path component is a regular file here and the link is its parent directory, so a
  // check of the file name alone would not notice it.
  fs::create_directory_symlink(tmp_.path() / "elsewhere", linked_shots / "screenshots");
  // A run id that is a link to a run outside.
  fs::path outside = MakeRun(tmp_.path(), "outside", MetaJson("2024-05-01T10:00:00Z"));
  AppendText(outside / "trace.jsonl", StepLine(1));
  fs::create_directories(outside / "screenshots");
  WriteText(outside / "screenshots" / "step-00001.png", kPng);
  // Here the link is the first component below the runs directory, the run id itself.
  fs::create_directory_symlink(outside, runs_ / "linked");

  for (std::string path : {"/api/runs/abc/screenshots/step-00002.png",
                           "/api/runs/abc/screenshots/step-00003.png",
                           "/api/runs/abc/screenshots/step-00004.png",
                           "/api/runs/abc/screenshots/step-00005.png",
                           "/api/runs/shots/screenshots/step-00001.png",
                           "/api/runs/linked/screenshots/step-00001.png"}) {
    auto res = server_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // The secret file's text contains "outside" and the screenshots contain "fake image", so the
    // two checks cover the content behind the links above.
    EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
    EXPECT_EQ(res->body.find("fake image"), std::string::npos) << path;
  }
  for (std::string path : {"/api/runs/linked", "/api/runs/linked/steps/1"}) {
    auto res = server_->Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 404) << path;
    // Same text as for an id that does not exist, so the answer does not tell that a link is
    // there.
    EXPECT_EQ(res->body, "run not found\n") << path;
  }
  auto list = server_->Get("/api/runs");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->body.find("linked"), std::string::npos) << list->body;
  // The real file beside the links is still served.
  auto real = server_->Get("/api/runs/abc/screenshots/step-00001.png");
  ASSERT_TRUE(real);
  EXPECT_EQ(real->status, 200);
  EXPECT_EQ(real->body, kPng);
}

TEST(ServerAssets, MissingIndexIs500) {
  TempDir tmp;
  // Static because the server keeps only a pointer to the tree, which must outlive it.
  static const EmbeddedTree no_index(std::vector<EmbeddedFile>{{"assets/x.js", "x"}});
  TestServer server({.runs_directory = tmp.path(), .assets = &no_index});
  // The path is not in the tree, so the server falls back to index.html, which this tree lacks.
  auto res = server.Get("/somewhere");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, "index.html missing from embedded assets\n");
  // Other assets are still served without an index, with the content type taken from the file
  // name.
  auto js = server.Get("/assets/x.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
}

TEST(ServerEvents, ThreeRunsWithin100msGiveOneEventPerStream) {
  TempDir tmp;
  TestServer server({.runs_directory = tmp.path()});
  std::vector<std::unique_ptr<RawConn>> streams;
  // POST is among them because the event route does not look at the method.
  for (std::string_view method : {"GET", "POST", "GET"}) {
    streams.push_back(std::make_unique<RawConn>(server.port()));
    streams.back()->Send(Request(method, "/api/events", server.port()));
  }
  for (auto& s : streams) {
    std::string head = s->ReadFor(300ms);
    EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream"), std::string::npos) << head;
    EXPECT_NE(head.find("Cache-Control: no-cache"), std::string::npos) << head;
  }
  // Checked before anything changes on disk, since a stream that has not subscribed yet would miss
  // the event.
  ASSERT_EQ(server.server().watcher().subscriber_count(), 3u);
  // The directories appear about 30 ms apart, so all three fall within 100 ms and are expected to
  // be announced together.
  for (const char* name : {"r1", "r2", "r3"}) {
    fs::create_directory(tmp.path() / name);
    std::this_thread::sleep_for(30ms);
  }
  for (auto& s : streams) {
    std::string got = s->ReadFor(700ms);
    // The text read covers the whole connection, so exactly one also rules out an event before the
    // runs were made. The server writes an event with one sink call, which becomes one chunk, so
    // the chunk framing does not split it.
    EXPECT_EQ(Count(got, "event: runs.changed\ndata: {\"type\":\"runs.changed\"}\n\n"), 1u) << got;
  }
}

// A run being written announces itself by id, so that a browser showing it
// loads it again; the list's event is not sent for it.
TEST(ServerEvents, WritesToARunAreAnnouncedWithItsId) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "live-1", MetaJson("2024-05-01T10:00:00Z"));
  TestServer server({.runs_directory = tmp.path()});
  RawConn stream(server.port());
  stream.Send(Request("GET", "/api/events", server.port()));
  // Gives the stream time to subscribe; its result is not needed. Without the wait the writes
  // below could come first and go unannounced.
  stream.ReadFor(300ms);
  AppendText(run / "trace.jsonl", StepLine(1));
  AppendText(run / "trace.jsonl", StepLine(2));
  std::string got = stream.ReadFor(700ms);
  // Two appends in quick succession are expected to give a single event.
  EXPECT_EQ(Count(got, "event: run.changed\ndata: {\"type\":\"run.changed\",\"id\":\"live-1\"}\n\n"), 1u)
      << got;
  // "runs.changed" is not a substring of "run.changed", so this counts list events only.
  EXPECT_EQ(Count(got, "runs.changed"), 0u) << got;
}

TEST(ServerEvents, IdleStreamPingsAndEndsWhenWatcherStops) {
  TempDir tmp;
  // Held by pointer so that the test can destroy the server while the stream is still connected.
  auto server = std::make_unique<TestServer>(
      ServerOptions{.runs_directory = tmp.path(), .ping_interval = 200ms});
  RawConn stream(server->port());
  stream.Send(Request("GET", "/api/events", server->port()));
  std::string got = stream.ReadFor(700ms);
  // At 200 ms intervals, pings are due after about 200, 400 and 600 ms, so three fit in 700 ms.
  // One more or fewer is allowed for scheduling.
  EXPECT_GE(Count(got, ": ping\n\n"), 2u) << got;
  EXPECT_LE(Count(got, ": ping\n\n"), 4u) << got;
  auto start = Clock::now();
  server.reset();  // cancels the watcher and stops the server
  // Shutting down joins every connection's thread, so a stream that did not end by itself would
  // hold the reset above. Streams look at the stop flag every 100 ms.
  EXPECT_LT(Clock::now() - start, 3s);
}

// Each open stream holds its connection; API requests must still answer
// with many more streams open than a fixed pool would have threads.
TEST(ServerEvents, OpenStreamsDoNotStarveRequests) {
  TempDir tmp;
  TestServer server({.runs_directory = tmp.path()});
  // The library's own pool has max(8, cores - 1) threads.
  const size_t kStreams = std::max(8u, std::thread::hardware_concurrency()) * 2 + 4;
  std::vector<std::unique_ptr<RawConn>> streams;
  for (size_t i = 0; i < kStreams; i++) {
    streams.push_back(std::make_unique<RawConn>(server.port()));
    streams.back()->Send(Request("GET", "/api/events", server.port()));
  }
  // The library's listen backlog is short, so a burst of connections may
  // need a retransmitted handshake or two.
  auto deadline = Clock::now() + 15s;
  // A successful connect proves little, as the kernel completes it before the server accepts. The
  // subscriber count shows that a thread is really serving the stream.
  while (server.server().watcher().subscriber_count() < kStreams && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server.server().watcher().subscriber_count(), kStreams);
  auto start = Clock::now();
  auto res = server.Get("/api/runs");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // A request waiting behind the streams would not be answered while they stay open, far beyond a
  // second.
  EXPECT_LT(Clock::now() - start, 1s);
}

// Former bug: once the limit was reached, the accept thread waited for a
// slot that ending connections never gave back, and the server answered
// nothing from then on, even after every client had left.
TEST(ServerConnections, BeyondTheLimitIs503AndServingGoesOnWhenStreamsEnd) {
  TempDir tmp;
  constexpr size_t kLimit = 4;
  // A stream learns that its client left when its next ping fails.
  TestServer server(
      {.runs_directory = tmp.path(), .ping_interval = 100ms, .max_connections = kLimit});
  // Opens as many streams as the limit allows and waits until the watcher counts them all. The
  // caller keeps the returned connections, and with them the slots.
  auto open_streams = [&] {
    std::vector<std::unique_ptr<RawConn>> streams;
    for (size_t i = 0; i < kLimit; i++) {
      streams.push_back(std::make_unique<RawConn>(server.port()));
      streams.back()->Send(Request("GET", "/api/events", server.port()));
    }
    auto deadline = Clock::now() + 5s;
    while (server.server().watcher().subscriber_count() < kLimit && Clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(server.server().watcher().subscriber_count(), kLimit);
    return streams;
  };
  auto streams = open_streams();
  for (int i = 0; i < 3; i++) {
    RawConn extra(server.port());
    extra.Send(Request("GET", "/api/runs", server.port()));
    // The refusal closes the connection, so this normally returns long before the two seconds are
    // over.
    std::string got = extra.ReadFor(2s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 503")) << got;
    EXPECT_NE(got.find("too many connections\n"), std::string::npos) << got;
  }
  streams.clear();
  // Every slot comes back: the limit's worth of streams opens again, and
  // then one more request is answered once a stream ends.
  streams = open_streams();
  // Closes one client. Its slot becomes free only after the stream's next ping fails.
  streams.pop_back();
  auto client = server.Client();
  // Short timeouts turn a server that no longer accepts into a failed request instead of a long
  // wait.
  client.set_connection_timeout(3s);
  client.set_read_timeout(3s);
  auto res = client.Get("/api/runs");
  // Until the ended stream is noticed, the answer may still be 503, so both that and a failed
  // request are tried again for up to three seconds.
  for (auto deadline = Clock::now() + 3s; !(res && res->status == 200) && Clock::now() < deadline;) {
    std::this_thread::sleep_for(20ms);
    res = client.Get("/api/runs");
  }
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "[]\n");
}

// A test run appends steps while the UI reads them.
TEST(ServerConcurrency, ReadsWhileAWriterAppends) {
  TempDir tmp;
  fs::path run = MakeRun(tmp.path(), "live", MetaJson("2024-05-01T10:00:00Z"));
  TestServer server({.runs_directory = tmp.path()});
  std::atomic<bool> done{false};
  const std::string payload(3000, 'x');
  std::thread writer([&] {
    // Opened without O_CREAT, so the trace file must already be there. O_APPEND puts each write at
    // the current end of the file.
    int fd = ::open((run / "trace.jsonl").c_str(), O_WRONLY | O_APPEND);
    for (int i = 1; i <= 400; i++) {
      std::string line = StepLine(i, fmt::format(R"("screen":"s{}","snapshots":{{"pad":"{}"}})", i, payload));
      // Two writes per line, so readers meet unfinished lines.
      size_t half = line.size() / 2;
      ASSERT_EQ(::write(fd, line.data(), half), static_cast<ssize_t>(half));
      ASSERT_EQ(::write(fd, line.data() + half, line.size() - half),
                static_cast<ssize_t>(line.size() - half));
    }
    ::close(fd);
    done = true;
  });
  auto client = server.Client();
  // Counts passes of the loop below. At least 20 are made even when the writer finishes sooner.
  int checked = 0;
  // Bounds the loop even if the writer never sets `done`.
  auto deadline = Clock::now() + 20s;
  while ((!done || checked < 20) && Clock::now() < deadline) {
    auto detail = client.Get("/api/runs/live");
    ASSERT_TRUE(detail);
    ASSERT_EQ(detail->status, 200) << detail->body;
    auto list = client.Get("/api/runs");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->status, 200) << list->body;
    // The run has to stay in the list on every pass, also when its last line is only half written.
    ASSERT_NE(list->body.find("\"id\":\"live\""), std::string::npos) << list->body;
    // Mixes steps written early with ones that may not exist yet. In pass 5 these are 1, 2, 6 and
    // 53; from pass 40 on the last lies beyond the 400 written.
    for (int i : {1, 2, checked + 1, 10 * checked + 3}) {
      auto step = client.Get(fmt::format("/api/runs/live/steps/{}", i));
      ASSERT_TRUE(step);
      // 404 is the right answer for a step that is not there yet or only half written. A 500 would
      // mean that an unfinished line was taken for a complete one.
      ASSERT_TRUE(step->status == 200 || step->status == 404) << step->status << step->body;
      if (step->status == 200) {
        EXPECT_TRUE(step->body.starts_with(fmt::format(R"({{"step":{},)", i))) << step->body;
        // The whole payload has to be there, which a read using wrong line bounds would fail.
        EXPECT_NE(step->body.find(fmt::format(R"("snapshots":{{"pad":"{}"}})", payload)),
                  std::string::npos);
      } else {
        EXPECT_EQ(step->body, "step not found\n");
      }
    }
    checked++;
  }
  // After the join all 400 lines are complete, so the last step must now be found.
  writer.join();
  auto last = client.Get("/api/runs/live/steps/400");
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, 200);
}

TEST(ServerDevProxy, ForwardsNonApiRequestsAndServesApi) {
  httplib::Server upstream;
  // Echoes the path, the query and the Host header, so that the test can see what the proxy passed
  // on.
  upstream.Get(".*", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(fmt::format("upstream {} {} host={}", req.path, req.get_param_value("q"),
                                req.get_header_value("Host")),
                    "text/plain");
  });
  // Bound before its thread starts, so the port is known when the proxy's target is built below.
  int up_port = upstream.bind_to_any_port("127.0.0.1");
  std::thread up([&] { upstream.listen_after_bind(); });
  // Waits up to a second (200 times 5 ms) until the upstream accepts connections.
  for (int i = 0; i < 200 && !upstream.is_running(); i++) std::this_thread::sleep_for(5ms);

  TempDir tmp;
  TestServer server(
      {.runs_directory = tmp.path(), .dev_target = fmt::format("http://127.0.0.1:{}", up_port)});
  auto res = server.Get("/runs/abc?q=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // The host is the inspection server's address and not the upstream's: the proxy leaves the
  // browser's Host header as it was. The query has to arrive as well.
  EXPECT_EQ(res->body, fmt::format("upstream /runs/abc 1 host=127.0.0.1:{}", server.port()));
  auto api = server.Get("/api/runs");
  ASSERT_TRUE(api);
  EXPECT_EQ(api->body, "[]\n");
  // An unknown path under /api/ is answered here with 404 and not forwarded; the upstream would
  // have said 200.
  auto other = server.Get("/api/other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  upstream.stop();
  up.join();
  // With the upstream gone, the proxy has to report a bad gateway rather than fall back to the
  // embedded UI.
  auto gone = server.Get("/");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 502);
}

// A development server that compresses its own answers: the proxy hands on
// the content, and the browser gets it encoded once. The upstream is a raw
// socket so that nothing but the test decides what it sends.
TEST(ServerDevProxy, EncodedUpstreamAnswerIsNotEncodedTwice) {
  const std::string text(4000, 'v');
  std::string packed;
  httplib::detail::gzip_compressor gz;
  // `true` marks the last piece of input, so the gzip stream is finished in this call. The
  // callback may run several times, hence the append.
  gz.compress(text.data(), text.size(), true, [&](const char* d, size_t n) {
    packed.append(d, n);
    return true;
  });
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the system picks a free one, and getsockname below reads it
  // back for the target URL.
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::thread upstream([&] {
    pollfd p{listener, POLLIN, 0};
    // The timeouts here and on each read let this thread end, and the join below return, even if
    // the proxy never connects or sends an incomplete request.
    if (::poll(&p, 1, 5000) != 1) return;
    int conn = ::accept(listener, nullptr, nullptr);
    std::string request;
    char buf[4096];
    // Reads to the blank line that ends the headers; a GET has no body after it.
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd c{conn, POLLIN, 0};
      if (::poll(&c, 1, 5000) != 1) break;
      ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    // Content-Length is the compressed size, since it counts the bytes on the wire.
    std::string answer = fmt::format(
        "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\nContent-Encoding: gzip\r\n"
        "Content-Length: {}\r\nConnection: close\r\n\r\n{}",
        packed.size(), packed);
    (void)::send(conn, answer.data(), answer.size(), MSG_NOSIGNAL);
    ::close(conn);
  });

  TempDir tmp;
  TestServer server({.runs_directory = tmp.path(),
                     .dev_target = fmt::format("http://127.0.0.1:{}", ntohs(addr.sin_port))});
  auto client = server.Client();
  // The client undoes one layer of gzip. Had the answer been compressed twice, the body compared
  // below would still be compressed data.
  client.set_decompress(true);
  auto res = client.Get("/src/main.js", {{"Accept-Encoding", "gzip, deflate, br"}});
  // Joined before the first assertion: a failed ASSERT leaves the test, and destroying a thread
  // that has not been joined ends the process.
  upstream.join();
  ::close(listener);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(res->body, text);
}

TEST(ServerNew, BadDevTargetAndBusyPort) {
  // The target is parsed in New, so this fails before any port is bound.
  auto bad = Server::New({.runs_directory = "runs", .dev_target = "ftp://x"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "dev proxy: parse \"ftp://x\": want an http:// URL");

  TempDir tmp;
  TestServer first({.runs_directory = tmp.path()});
  auto second = Server::New({.runs_directory = tmp.path()});
  // Creating a second server is fine, because the port is claimed only in Listen.
  ASSERT_TRUE(second);
  // The first server is listening on this port. SO_REUSEADDR alone does not let two listeners
  // share it, so this also guards the choice of socket options in New.
  auto port = (*second)->Listen(first.port());
  ASSERT_FALSE(port);
  // The message names the requested port and ends in the system's text for the errno that bind
  // left behind.
  EXPECT_EQ(port.error().message(),
            fmt::format("listen tcp 127.0.0.1:{}: bind: address already in use", first.port()));
}

}  // namespace
}  // namespace marrowtide::inspect
