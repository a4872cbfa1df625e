#include "android/device.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "android/sdk.h"
#include "base/process.h"
#include "base/text.h"

namespace marrowtide::android {

namespace {

// Lines with the line feed (and a carriage return before it) removed and
// white space trimmed from both ends.
std::vector<std::string_view> TrimmedLines(std::string_view text) {
  std::vector<std::string_view> lines;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t b = line.find_first_not_of(kSpace);
    if (b == std::string_view::npos) {
      lines.emplace_back();
      continue;
    }
    lines.push_back(line.substr(b, line.find_last_not_of(kSpace) - b + 1));
  }
  return lines;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  size_t i = 0;
  while ((i = line.find_first_not_of(kSpace, i)) != std::string_view::npos) {
    size_t end = line.find_first_of(kSpace, i);
    fields.push_back(line.substr(i, end == std::string_view::npos ? end : end - i));
    if (end == std::string_view::npos) break;
    i = end;
  }
  return fields;
}

std::string Join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// "exit status 1", followed by the tool's complaint on standard error when
// it made one ("exit status 1: adb: more than one device/emulator"); the
// complaint's lines are joined by "; " to keep the error on one line.
Error ToolExitError(const ExitStatus& status, std::string_view err) {
  std::string complaint;
  for (std::string_view line : TrimmedLines(err)) {
    if (line.empty()) continue;
    if (!complaint.empty()) complaint += "; ";
    complaint += line;
  }
  std::string text = ExitStatusError(status).message();
  if (!complaint.empty()) text += ": " + complaint;
  return Error(std::move(text));
}

// Runs a tool bound to ctx and returns its standard output; a missing tool,
// a failed start or a non-zero exit is the error.
Result<std::string> RunTool(const Context& ctx, const std::string& name, const std::string& subdir,
                            std::vector<std::string> args) {
  auto tool = FindAndroidTool(name, subdir);
  if (!tool) return std::unexpected(tool.error());
  args.insert(args.begin(), *tool);
  auto out = RunProcess(ctx, {.argv = std::move(args), .stderr_mode = Stdio::kPipe});
  if (!out) return std::unexpected(out.error());
  if (!out->status.ok()) return std::unexpected(ToolExitError(out->status, out->err));
  return std::move(out->out);
}

// adb's arguments for one device: -s SERIAL first, unless serial is empty.
std::vector<std::string> ForDevice(const std::string& serial, std::vector<std::string> args) {
  if (!serial.empty()) args.insert(args.begin(), {"-s", serial});
  return args;
}

// An adb command that forwards or un-forwards; its output is read only for
// the complaint, and nothing bounds it.
Status RunAdbQuiet(std::vector<std::string> args) {
  auto adb = FindAndroidTool("adb", "platform-tools");
  if (!adb) return std::unexpected(adb.error());
  args.insert(args.begin(), *adb);
  auto out = RunProcess(
      Context(),
      {.argv = std::move(args), .stdout_mode = Stdio::kNull, .stderr_mode = Stdio::kPipe});
  if (!out) return std::unexpected(out.error());
  if (!out->status.ok()) return std::unexpected(ToolExitError(out->status, out->err));
  return Ok();
}

Result<std::vector<AdbDevice>> ListAdbDevices(const Context& ctx) {
  auto out = RunTool(ctx, "adb", "platform-tools", {"devices"});
  if (!out) return std::unexpected(out.error());
  return ParseAdbDeviceList(*out);
}

Result<std::vector<std::string>> ListAVDs(const Context& ctx) {
  auto out = RunTool(ctx, "emulator", "emulator", {"-list-avds"});
  if (!out) return std::unexpected(out.error());
  return ParseAVDList(*out);
}

// Starts the emulator and returns once it runs. It is deliberately not tied
// to the run: no cancellation, no parent-death signal, so the booted device
// outlives the program. A detached thread reaps it so it leaves no zombie.
Status BootAVD(const std::string& name) {
  auto emulator = FindAndroidTool("emulator", "emulator");
  if (!emulator) return std::unexpected(emulator.error());
  auto proc = Process::Start(
      {.argv = {*emulator, "-avd", name, "-no-snapshot-save", "-no-audio", "-no-boot-anim"},
       .stdout_mode = Stdio::kNull,
       .stderr_mode = Stdio::kNull,
       .die_with_parent = false});
  if (!proc) return std::unexpected(proc.error());
  std::thread([p = std::move(*proc)]() mutable { (void)p->Wait(Context()); }).detach();
  return Ok();
}

}  // namespace

std::vector<AdbDevice> ParseAdbDeviceList(std::string_view text) {
  std::vector<AdbDevice> devices;
  constexpr std::string_view kNoPermissions = "no permissions";
  for (std::string_view line : TrimmedLines(text)) {
    if (line.empty() || line.starts_with("List of devices") || line.starts_with("*")) continue;
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    AdbDevice d{.serial = std::string(fields[0]), .state = std::string(fields[1])};
    // The one state of two words, followed by adb's explanation.
    std::string_view rest = line.substr(fields[1].data() - line.data());
    if (rest.starts_with(kNoPermissions)) {
      d.state = kNoPermissions;
      rest.remove_prefix(kNoPermissions.size());
      size_t b = rest.find_first_not_of(" \t");
      d.detail = b == std::string_view::npos ? "" : std::string(rest.substr(b));
    }
    devices.push_back(std::move(d));
  }
  return devices;
}

std::vector<std::string> ParseAdbDevices(std::string_view text) {
  std::vector<std::string> serials;
  for (const AdbDevice& d : ParseAdbDeviceList(text)) {
    if (d.ready()) serials.push_back(d.serial);
  }
  return serials;
}

std::string NotReadyMessage(const AdbDevice& d) {
  const std::string& st = d.state;
  std::string why;
  if (st == "unauthorized" || st == "authorizing") {
    why = fmt::format("is {}: accept the debugging prompt on the device", st);
  } else if (st == "offline") {
    why = "is offline: reconnect it, or restart adb with `adb kill-server`";
  } else if (st == "no permissions") {
    why = "has no permissions: adb may not open it";
    if (!d.detail.empty()) why += " " + d.detail;
  } else if (st == "connecting") {
    why = "is connecting: wait until `adb devices` lists it as device";
  } else if (st == "bootloader" || st == "recovery" || st == "rescue" || st == "sideload") {
    why = fmt::format("is in {} mode: start it into Android", st);
  } else {
    why = fmt::format("is in state {}: adb cannot use it until it is listed as device",
                      Quote(st));
  }
  return fmt::format("device {} {}", d.serial, why);
}

namespace {
// The emulator's log lines: a level word in capitals, padding, then "|".
bool IsEmulatorLogLine(std::string_view line) {
  size_t word = 0;
  while (word < line.size() && line[word] >= 'A' && line[word] <= 'Z') ++word;
  if (word == 0) return false;
  size_t bar = line.find_first_not_of(' ', word);
  return bar != std::string_view::npos && line[bar] == '|';
}
}  // namespace

std::vector<std::string> ParseAVDList(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : TrimmedLines(text)) {
    if (line.empty() || line.starts_with("INFO") || IsEmulatorLogLine(line)) continue;
    names.emplace_back(line);
  }
  return names;
}

Result<std::string> PickAVD(const std::string& requested,
                            const std::vector<std::string>& available) {
  if (!requested.empty()) {
    for (const auto& name : available) {
      if (name == requested) return name;
    }
    return Errorf("AVD {} does not exist (available: {})", Quote(requested), Join(available, ", "));
  }
  if (available.size() == 1) return available[0];
  if (available.size() > 1) {
    return Errorf(
        "no android device connected and multiple AVDs available ({}); pick one with --avd",
        Join(available, ", "));
  }
  return MakeError(
      "no android device connected and no AVD found; create one in Android Studio or "
      "`avdmanager create avd`");
}

bool BootCompleted(const Context& ctx, const std::string& serial) {
  auto out = RunTool(ctx, "adb", "platform-tools",
                     ForDevice(serial, {"shell", "getprop", "sys.boot_completed"}));
  if (!out) return false;
  // Trimmed as a whole: only a lone "1" (with white space around) counts.
  std::string_view all = *out;
  size_t b = all.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return false;
  all = all.substr(b, all.find_last_not_of(" \t\r\n\v\f") - b + 1);
  return all == "1";
}

namespace {

// The booted emulator once adb lists it as ready and it has finished
// booting. It is a device that was not listed before the boot; or an
// emulator serial that was listed but not ready (a stale entry whose port
// the new emulator took). A phone that turns ready meanwhile is not it.
std::optional<std::string> BootedDevice(const Context& ctx, const std::vector<AdbDevice>& before) {
  auto now = ListAdbDevices(ctx);
  if (!now) return std::nullopt;
  for (const AdbDevice& d : *now) {
    if (!d.ready()) continue;
    auto old = std::find_if(before.begin(), before.end(),
                            [&](const AdbDevice& b) { return b.serial == d.serial; });
    bool fresh = old == before.end() || (!old->ready() && d.serial.starts_with("emulator-"));
    if (fresh && BootCompleted(ctx, d.serial)) return d.serial;
  }
  return std::nullopt;
}

// "device R58 is unauthorized: ...; device X is offline: ... (or pass --avd
// NAME to boot an emulator beside it)".
Error NoReadyDevice(const std::vector<AdbDevice>& listed) {
  std::vector<std::string> why;
  for (const AdbDevice& d : listed) why.push_back(NotReadyMessage(d));
  return Error(fmt::format("{} (or pass --avd NAME to boot an emulator beside {})",
                           Join(why, "; "), listed.size() == 1 ? "it" : "them"));
}

// The device asked for by serial, when adb lists it as ready.
Result<std::string> NamedDevice(const std::vector<AdbDevice>& listed, const std::string& serial,
                                std::string_view source, const LinePrinter& print) {
  for (const AdbDevice& d : listed) {
    if (d.serial != serial) continue;
    if (!d.ready()) return MakeError(NotReadyMessage(d));
    print(fmt::format("using connected device: {}\n", serial));
    return serial;
  }
  std::vector<std::string> seen;
  for (const AdbDevice& d : listed) seen.push_back(d.serial + " " + d.state);
  return Errorf("device {} ({}) is not attached (adb devices lists {})", Quote(serial), source,
                seen.empty() ? "none" : Join(seen, ", "));
}

}  // namespace

Result<std::string> WaitForBoot(const Context& ctx, const std::vector<AdbDevice>& before,
                                Duration limit, Duration interval) {
  Context bounded = ctx.WithTimeout(limit);
  // Checks keep to a fixed grid of `interval` from the start, as a ticker
  // does: a check that takes a while delays only itself, not every later one.
  Clock::time_point start = Clock::now();
  for (;;) {
    if (auto serial = BootedDevice(bounded, before)) return *serial;
    auto ticks = (Clock::now() - start) / interval + 1;
    Clock::time_point next_tick = start + ticks * interval;
    if (auto st = SleepFor(bounded, next_tick - Clock::now()); !st) {
      return std::unexpected(st.error());
    }
  }
}

Result<std::string> EnsureDevice(const Context& ctx, const DeviceRequest& request,
                                 const LinePrinter& print) {
  auto listed = ListAdbDevices(ctx);
  if (!listed) return Wrap(listed.error(), "list adb devices");
  if (!request.serial.empty()) return NamedDevice(*listed, request.serial, "--device", print);
  if (const char* env = std::getenv("ANDROID_SERIAL"); env != nullptr && *env != '\0') {
    return NamedDevice(*listed, env, "$ANDROID_SERIAL", print);
  }
  std::vector<std::string> ready;
  for (const AdbDevice& d : *listed) {
    if (d.ready()) ready.push_back(d.serial);
  }
  if (!ready.empty()) {
    print(fmt::format("using connected device: {}\n", ready.front()));
    if (ready.size() > 1) {
      print(fmt::format("{} devices are ready ({}); pass --device SERIAL to use another\n",
                        ready.size(), Join(ready, ", ")));
    }
    return ready.front();
  }
  // Booting an emulator beside an attached device that is not ready would
  // leave two devices and hide the real problem; only an explicit AVD does.
  if (!listed->empty() && request.avd.empty()) return std::unexpected(NoReadyDevice(*listed));
  auto avds = ListAVDs(ctx);
  if (!avds) return Wrap(avds.error(), "list AVDs");
  auto name = PickAVD(request.avd, *avds);
  if (!name) return std::unexpected(name.error());
  print(fmt::format("booting AVD {}...\n", Quote(*name)));
  if (auto st = BootAVD(*name); !st) return Wrap(st.error(), "boot AVD {}", Quote(*name));
  auto serial = WaitForBoot(ctx, *listed, kBootLimit, kBootCheckInterval);
  if (!serial) return Wrap(serial.error(), "wait for AVD boot");
  print(fmt::format("AVD {} ready\n", Quote(*name)));
  return *serial;
}

Status AdbReverse(const std::string& serial, std::string_view socket, int port) {
  return RunAdbQuiet(ForDevice(serial, {"reverse", fmt::format("localabstract:{}", socket),
                                        fmt::format("tcp:{}", port)}));
}

Status AdbReverseRemove(const std::string& serial, std::string_view socket) {
  return RunAdbQuiet(
      ForDevice(serial, {"reverse", "--remove", fmt::format("localabstract:{}", socket)}));
}

}  // namespace marrowtide::android
