// Starts a web driver, prints the browser's process id and profile
// directory and waits to be killed: the test kills this program and checks
// that the browser goes with it.
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "driver/chrome/web_driver.h"

int main() {
  using namespace marrowtide;
  auto d = driver::chrome::Driver::Start(Context::Background(), {});
  if (!d) {
    std::fprintf(stderr, "%s\n", d.error().message().c_str());
    return 1;
  }
  std::printf("%d %s\n", (*d)->browser_pid(), (*d)->profile_dir().c_str());
  std::fflush(stdout);
  std::this_thread::sleep_for(std::chrono::minutes(2));
  return 0;
}
