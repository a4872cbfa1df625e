// Trace lines and meta.json as the inspector reads them, and the run
// summary it builds from a meta (times at any distance apart).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "inspect/records.h"
#include "trace/records.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace marrowtide;
  static trace::Decoder decoder;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The padded form reads kDecodePadding bytes past the text.
  std::string padded(text);
  padded.append(trace::kDecodePadding, '\0');
  (void)decoder.DecodeStep(text);
  (void)decoder.ParseObject(std::string_view(padded.data(), text.size()), /*padded=*/true);
  auto meta = decoder.DecodeMeta(text);
  if (!meta) return 0;
  inspect::RunSummary summary = inspect::BuildSummary("run", 1, 0, *meta);
  JsonWriter w;
  inspect::WriteJson(w, summary);
  trace::WriteJson(w, *meta);
  return 0;
}
