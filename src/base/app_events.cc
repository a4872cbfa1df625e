/*
 * Writes an exception as one JSON object that always has its class and leaves out empty or zero
 * fields.
 */
#include "base/app_events.h"

namespace marrowtide {

void WriteJson(JsonWriter& w, const Exception& e) {
  w.BeginObject();
  w.Key("class").String(e.class_name);
  if (!e.message.empty()) w.Key("message").String(e.message);
  if (!e.stack_trace.empty()) w.Key("stack_trace").String(e.stack_trace);
  if (e.unix_millis != 0) w.Key("unix_millis").Int(e.unix_millis);
  w.EndObject();
}

}  // namespace marrowtide
