// The run's agent token: a secret the program makes for each run and hands
// only to the app it launches (the web agent, or the Android launch
// extras), so that the agent listener can tell the app from any other local
// process that connects to its port first.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace marrowtide::agent {

// The launch extra that carries the token to an Android app
// (`am start --es marrowtide.agent_token <token>`).
inline constexpr std::string_view kTokenExtra = "marrowtide.agent_token";

// 128 bits from the system's CSPRNG, as 32 lower-case hex digits (safe on
// a command line and in an abstract socket name).
[[nodiscard]] Result<std::string> NewToken();

// True when got equals want, in time that does not depend on where they
// differ. An empty want matches nothing.
bool TokenMatches(std::string_view want, std::string_view got);

}  // namespace marrowtide::agent
