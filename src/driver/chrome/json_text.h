// Repairs of the JSON text the browser writes, before it is parsed.
#pragma once

#include <string>

namespace marrowtide::driver::chrome {

// JavaScript strings may hold unpaired surrogates (a text cut in the middle
// of an emoji), which the browser writes as lone \uD83D escapes; simdjson
// refuses those, and a whole message would be lost. Each lone one becomes
// \ufffd, as a lenient JSON reader decodes it; proper pairs and all other
// text stay as they are.
void ReplaceLoneSurrogates(std::string& json);

}  // namespace marrowtide::driver::chrome
