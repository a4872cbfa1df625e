// The records of the golden run directory testdata/runs/golden (meta.json
// and trace.jsonl): the contract between the trace writer and the inspector.
// The writer must produce those files byte for byte from these records, and
// the inspector must read the files back to these records. Between them the
// steps hold every kind of field: raw snapshots, residuals and hierarchy,
// each action kind with its optional parts, exceptions, violations, metrics,
// times in three zone offsets, and optional fields left out.
//
// Header-only, for tests; the directory's path comes from the build
// (MT_GOLDEN_RUN_DIR).
#pragma once

#include <string_view>
#include <vector>

#include "trace/records.h"

namespace marrowtide::trace::testing {

inline ZonedTime GoldenTime(std::string_view rfc3339) {
  auto t = ParseZonedTime(rfc3339);
  return t ? *t : ZonedTime{};
}

inline Meta GoldenMeta() {
  return Meta{.seed = -42,
              .spec_path = "specs/shop.ts",
              .bundle_sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
              .platform = "web",
              .bundle_id = "file:///tmp/shop/index.html?a=1&b=2",
              .started_at = GoldenTime("2024-05-01T10:00:00Z"),
              .ended_at = GoldenTime("2024-05-01T10:00:04.25Z"),
              .marrowtide_version = "0.0.1"};
}

inline std::vector<Step> GoldenSteps() {
  return {
      // No action (the last step before the time ran out looks like this
      // too), every metric, a hierarchy.
      Step{.index = 1,
           .timestamp = GoldenTime("2024-05-01T12:00:00.5+02:00"),
           .screen = "Cart & Checkout",
           .snapshots = {{"cart", R"({"items":[1,2.5,-3e-7],"note":"\u003cb\u003e"})"},
                         {"screen", R"("Cart \u0026 Checkout")"},
                         {"total", "12.5"}},
           .hierarchy = R"({"elements":[{"text":"Buy","clickable":true,)"
                        R"("bounds":{"left":10,"top":20,"right":110,"bottom":60}}]})",
           .residuals = {{"cart-total", R"({"op":"always","arg":{"op":"pred","name":"total"}})"},
                         {"no-crash", "true"}},
           .metrics = Metrics{.cpu_percent = 12.5, .heap_bytes = 1048576,
                              .total_memory_bytes = 4294967296}},
      // A selector tap with its resolved target, exceptions (one with only
      // its class), violations, a metric of zero.
      Step{.index = 2,
           .timestamp = GoldenTime("2024-05-01T12:00:01.123456789+02:00"),
           .screen = "Cart & Checkout",
           .snapshots = {{"screen", R"("Cart \u0026 Checkout")"}},
           .action = Action{.kind = "Tap",
                            .selector = "text:Buy",
                            .resolved_bounds = BoundsRecord{10, 20, 100, 40},
                            .tap_point = PointRecord{60, 40}},
           .exceptions = {{.class_name = "TypeError",
                           .message = "x is undefined",
                           .stack_trace = "at f (a.js:1)\nat g",
                           .unix_millis = 1714564801123},
                          {.class_name = "E"}},
           .violations = {"cart-total", "no-crash"},
           .residuals = {{"cart-total", "false"}, {"no-crash", "false"}},
           .metrics = Metrics{}},
      // A swipe, in another zone; a screen that is not a string.
      Step{.index = 3,
           .timestamp = GoldenTime("2024-05-01T04:30:02-05:30"),
           .snapshots = {{"screen", "null"}},
           .action = Action{.kind = "Swipe", .from_x = 540, .from_y = 1500, .to_x = 540,
                            .to_y = 300, .duration_millis = 250},
           .violations = {"cart-total"}},
      // Text into a field, a tap on a bare point, a key and a wait.
      Step{.index = 4,
           .timestamp = GoldenTime("2024-05-01T10:00:03Z"),
           .screen = "Search",
           .action = Action{.kind = "InputText", .text = "caf\u00e9 <b>", .selector = "id:q"}},
      Step{.index = 5, .timestamp = GoldenTime("2024-05-01T10:00:03.5Z"),
           .action = Action{.kind = "Tap", .x = 7, .y = 9, .tap_point = PointRecord{7, 9}}},
      Step{.index = 6, .timestamp = GoldenTime("2024-05-01T10:00:04Z"),
           .action = Action{.kind = "PressKey", .key = "Enter"}},
      Step{.index = 7, .timestamp = GoldenTime("2024-05-01T10:00:04.2Z"),
           .action = Action{.kind = "Wait", .duration_millis = 1000},
           .metrics = Metrics{.cpu_percent = 1e-7, .total_memory_bytes = 5}},
  };
}

}  // namespace marrowtide::trace::testing
