#include "android/device.h"

#include <fmt/format.h>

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

// Runs a tool bound to ctx and returns its standard output; a missing tool,
// a failed start or a non-zero exit is the error.
Result<std::string> RunTool(const Context& ctx, const std::string& name, const std::string& subdir,
                            std::vector<std::string> args) {
  auto tool = FindAndroidTool(name, subdir);
  if (!tool) return std::unexpected(tool.error());
  args.insert(args.begin(), *tool);
  auto out = RunProcess(ctx, {.argv = std::move(args), .stderr_mode = Stdio::kNull});
  if (!out) return std::unexpected(out.error());
  if (!out->status.ok()) return std::unexpected(ExitStatusError(out->status));
  return std::move(out->out);
}

// An adb command that forwards or un-forwards; output discarded, no bound.
Status RunAdbQuiet(std::vector<std::string> args) {
  auto adb = FindAndroidTool("adb", "platform-tools");
  if (!adb) return std::unexpected(adb.error());
  args.insert(args.begin(), *adb);
  auto out = RunProcess(
      Context(),
      {.argv = std::move(args), .stdout_mode = Stdio::kNull, .stderr_mode = Stdio::kNull});
  if (!out) return std::unexpected(out.error());
  if (!out->status.ok()) return std::unexpected(ExitStatusError(out->status));
  return Ok();
}

Result<std::vector<std::string>> ListAdbDevices(const Context& ctx) {
  auto out = RunTool(ctx, "adb", "platform-tools", {"devices"});
  if (!out) return std::unexpected(out.error());
  return ParseAdbDevices(*out);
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

std::vector<std::string> ParseAdbDevices(std::string_view text) {
  std::vector<std::string> serials;
  for (std::string_view line : TrimmedLines(text)) {
    if (line.empty() || line.starts_with("List of devices")) continue;
    auto fields = Fields(line);
    if (fields.size() < 2) continue;
    if (fields[1] == "device") serials.emplace_back(fields[0]);
  }
  return serials;
}

std::vector<std::string> ParseAVDList(std::string_view text) {
  std::vector<std::string> names;
  for (std::string_view line : TrimmedLines(text)) {
    if (line.empty() || line.starts_with("INFO")) continue;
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

bool BootCompleted(const Context& ctx) {
  auto out = RunTool(ctx, "adb", "platform-tools", {"shell", "getprop", "sys.boot_completed"});
  if (!out) return false;
  // Trimmed as a whole: only a lone "1" (with white space around) counts.
  std::string_view all = *out;
  size_t b = all.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string_view::npos) return false;
  all = all.substr(b, all.find_last_not_of(" \t\r\n\v\f") - b + 1);
  return all == "1";
}

Status WaitForBoot(const Context& ctx, Duration limit, Duration interval) {
  Context bounded = ctx.WithTimeout(limit);
  // Checks keep to a fixed grid of `interval` from the start, as a ticker
  // does: a check that takes a while delays only itself, not every later one.
  Clock::time_point start = Clock::now();
  for (;;) {
    if (BootCompleted(bounded)) return Ok();
    auto ticks = (Clock::now() - start) / interval + 1;
    Clock::time_point next_tick = start + ticks * interval;
    if (auto st = SleepFor(bounded, next_tick - Clock::now()); !st) return st;
  }
}

Status EnsureDevice(const Context& ctx, const std::string& avd, const LinePrinter& print) {
  auto devices = ListAdbDevices(ctx);
  if (!devices) return Wrap(devices.error(), "list adb devices");
  if (!devices->empty()) {
    print(fmt::format("using connected device: {}\n", devices->front()));
    return Ok();
  }
  auto avds = ListAVDs(ctx);
  if (!avds) return Wrap(avds.error(), "list AVDs");
  auto name = PickAVD(avd, *avds);
  if (!name) return std::unexpected(name.error());
  print(fmt::format("booting AVD {}...\n", Quote(*name)));
  if (auto st = BootAVD(*name); !st) return Wrap(st.error(), "boot AVD {}", Quote(*name));
  if (auto st = WaitForBoot(ctx, kBootLimit, kBootCheckInterval); !st) {
    return Wrap(st.error(), "wait for AVD boot");
  }
  print(fmt::format("AVD {} ready\n", Quote(*name)));
  return Ok();
}

Status AdbReverse(std::string_view socket, int port) {
  return RunAdbQuiet(
      {"reverse", fmt::format("localabstract:{}", socket), fmt::format("tcp:{}", port)});
}

Status AdbReverseRemove(std::string_view socket) {
  return RunAdbQuiet({"reverse", "--remove", fmt::format("localabstract:{}", socket)});
}

}  // namespace marrowtide::android
