// The web driver that BuildDriver returns reports through the run's
// progress output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "agent/protocol.h"
#include "base/tcp.h"
#include "base/testing/string_writer.h"
#include "testrun/testrun.h"

namespace marrowtide::testrun {
namespace {

using namespace std::chrono_literals;

// The test plays the program's side of the agent connection: it listens first, since BuildDriver
// needs the port, then launches a page and accepts the agent that connects from it. An unknown
// message type makes that agent warn, and the warning has to travel through the driver's logger
// into out.
TEST(BuildDriver, WebAgentWarningsReachTheProgressOutput) {
  auto ctx = Context::Background().WithTimeout(60s);
  auto out = std::make_shared<marrowtide::testing::StringWriter>();
  auto listener = TcpListener::Listen("127.0.0.1", 0);
  ASSERT_TRUE(listener);
  auto built = BuildDriver(ctx, {.platform = "web"}, (*listener)->port(), out);
  ASSERT_TRUE(built) << built.error().message();
  auto page = std::filesystem::path(std::getenv("MT_SOURCE_DIR")) / "examples/todo/index.html";
  auto st = built->driver->Launch(ctx, "file://" + page.string(), false);
  ASSERT_TRUE(st) << st.error().message();
  auto conn = (*listener)->Accept(ctx);
  ASSERT_TRUE(conn) << conn.error().message();
  ASSERT_TRUE(agent::ReadMessage(ctx, *conn));  // HELLO
  ASSERT_TRUE(agent::WriteMessage(ctx, *conn, {.type = "BOGUS"}));
  const std::string want = "warn: web agent ignored a message type=\"BOGUS\"\n";
  // The warning arrives asynchronously, so poll for up to 500 x 10 ms, about 5 seconds, and stop
  // as soon as it shows.
  for (int i = 0; i < 500 && out->text().find(want) == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_THAT(out->text(), ::testing::HasSubstr(want));
  built->cleanup();
}

}  // namespace
}  // namespace marrowtide::testrun
