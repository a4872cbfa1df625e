#!/usr/bin/env bash
# End to end on the Android path without a device: the real program and the
# real Java sidecar against the scripted stand-ins in bin/ (adb, emulator) and
# the stand-in app SDK that adb starts on `adb reverse`.
#
#   test/android/e2e.sh path/to/marrowtide
#
# Exits 0 when every scenario passed, 77 (skipped) when the program carries no
# sidecar JAR or there is no java, 1 otherwise. MT_E2E_QUICK=1 leaves out the
# 30-second never-ready scenario; MT_E2E_KEEP=1 keeps the scratch directory.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
program=$(realpath "${1:?usage: e2e.sh path/to/marrowtide}")
cd "$repo"

if ! command -v java >/dev/null; then echo "SKIP: no java on PATH"; exit 77; fi
doctor=$("$program" doctor 2>/dev/null)
if ! grep -q '^OK    sidecar JAR' <<<"$doctor"; then
  echo "SKIP: $program carries no sidecar JAR (make sidecar && make marrowtide)"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/marrowtide-android-e2e.XXXXXX")
failures=0
cleanup() {
  # Anything a failed scenario left behind.
  pkill -KILL -f "$work/" 2>/dev/null
  if [[ -n ${MT_E2E_KEEP:-} ]]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT

fail() {
  echo "FAIL [$scenario]: $*"
  failures=$((failures + 1))
}
expect_line() {  # file, fixed text that some line must start with
  grep -q -F -- "$2" "$1" || fail "no line with: $2 (in $1)"
}

# A fresh fake device and environment for one scenario.
new_device() {
  scenario=$1
  dev=$work/$scenario
  mkdir -p "$dev/tmp" "$dev/home"
  export MT_FAKE_ANDROID=$dev TMPDIR=$dev/tmp HOME=$dev/home
  export PATH="$here/bin:/usr/local/bin:/usr/bin:/bin"
  unset ANDROID_HOME ANDROID_SDK_ROOT ANDROID_SERIAL
}

# Runs the program with a time limit; output in $dev/out, status in $status.
run() {
  timeout 120 "$program" "$@" >"$dev/out" 2>&1
  status=$?
}

no_sidecar_left() {
  local i
  for i in $(seq 1 20); do
    pgrep -f "$dev/tmp/marrowtide-sidecar" >/dev/null || return 0
    sleep 0.1
  done
  fail "a java sidecar is still running: $(pgrep -af "$dev/tmp/marrowtide-sidecar")"
}

no_forward_left() {
  [[ -z $(cat "$dev/reverse" 2>/dev/null) ]] || fail "adb reverse left: $(cat "$dev/reverse")"
}

run_dir() { sed -n 's/^trace dir: //p' "$dev/out"; }

# Every adb call of the host and the sidecar names the device (adb refuses
# commands without -s while several are attached); only listings may not.
every_call_names() {
  local bad
  bad=$(grep -v -e '^devices$' -e "^-s $1 " "$dev/adb.log")
  [[ -z $bad ]] || fail "adb calls without -s $1: $(head -3 <<<"$bad")"
}

# 1. A connected device, a few steps of exploration.
new_device connected
run test --platform android --bundle-id com.example.fake --spec test/android/spec.ts \
  --duration 2m --max-steps 3 --seed 1 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
for line in "using connected device: emulator-5554" "bundled spec: " \
  "sidecar JAR: $dev/tmp/marrowtide-sidecar/marrowtide-sidecar.jar (size=" "sidecar pid=" \
  "sidecar is healthy" "forwarded localabstract:marrowtide-agent -> tcp:" \
  "SDK connected: platform=android app=com.example.fake sdk=fake-sdk 1" "trace dir: " \
  "running for 2m0s (seed=1)" "step index=1 screen=\"Home\"" "run complete: "; do
  expect_line "$dev/out" "$line"
done
dir=$(run_dir)
if [[ -n $dir && -d $dir ]]; then
  grep -q '"ended_at"' "$dir/meta.json" || fail "meta.json has no ended_at"
  grep -q '"platform": "android"' "$dir/meta.json" || fail "meta.json lacks the platform"
  steps=$(wc -l <"$dir/trace.jsonl")
  [[ $steps -ge 2 ]] || fail "only $steps trace lines"
  [[ $(grep -c '"hierarchy":{"elements":\[' "$dir/trace.jsonl") -eq $steps ]] ||
    fail "a step without hierarchy"
  # cpuinfo lists the app's process as started within its window ("+"), and
  # meminfo has a block for each of its two processes: both count.
  grep -q '"metrics":{"cpu_percent":12.5,"heap_bytes":13238272,"total_memory_bytes":41235456}' \
    "$dir/trace.jsonl" || fail "metrics differ: $(grep -o '"metrics":{[^}]*}' "$dir/trace.jsonl" | head -1)"
  head -c 4 "$dir/screenshots/step-00001.png" | grep -q PNG || fail "no step-00001.png"
  [[ -f $dir/screenshots/step-00001-after.png ]] || fail "no step-00001-after.png"
else
  fail "no run directory"
fi
grep -q "^goodbye shutdown" "$dev/sdk.events" 2>/dev/null || fail "the SDK got no GOODBYE"
grep -q "^force-stop com.example.fake" "$dev/events.log" 2>/dev/null || fail "the app was not stopped"
grep -q "^-s emulator-5554 reverse --remove localabstract:marrowtide-agent" "$dev/adb.log" ||
  fail "no adb reverse --remove"
every_call_names emulator-5554
no_forward_left
no_sidecar_left

# 1a. That run replayed through the real sidecar: the app cleared and launched
# again, the recorded actions in the same order, and a new run directory that
# names the original, which stays as it was.
recorded=$dir
if [[ -n $recorded && -d $recorded ]]; then
  before=$(cd "$recorded" && find . -type f -exec sha256sum {} + | sort)
  new_device replay
  run replay "$recorded" --output "$dev/runs"
  [[ $status -eq 0 ]] || fail "exit status $status"
  for line in "replaying $recorded: " "sidecar is healthy" "replay 1/1: " "reproduction over 1 replay(s):"; do
    expect_line "$dev/out" "$line"
  done
  replayed=$(find "$dev/runs" -mindepth 1 -maxdepth 1 -type d | head -1)
  if [[ -n $replayed ]]; then
    grep -q -F "\"replay_of\": \"$recorded\"" "$replayed/meta.json" || fail "meta.json names no original"
    kinds() { grep -o '"action":{"kind":"[A-Za-z]*"' "$1/trace.jsonl"; }
    [[ "$(kinds "$recorded")" == "$(kinds "$replayed")" ]] ||
      fail "the replay performed other actions: $(kinds "$replayed" | tr '\n' ' ')"
  else
    fail "no replay run directory"
  fi
  grep -q "^clear com.example.fake" "$dev/events.log" 2>/dev/null || fail "the app's data was not cleared"
  [[ "$(cd "$recorded" && find . -type f -exec sha256sum {} + | sort)" == "$before" ]] ||
    fail "the recorded run changed"
  no_forward_left
  no_sidecar_left
fi

# 1b. Two devices attached: the one asked for, named in every adb call.
new_device two_devices
cp "$here/fixtures/devices_two_ready.txt" "$dev/devices"
run test --platform android --bundle-id com.example.fake --spec test/android/spec.ts \
  --device R58M12ABCDE --duration 2s --seed 4 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
expect_line "$dev/out" "using connected device: R58M12ABCDE"
expect_line "$dev/out" "run complete: "
every_call_names R58M12ABCDE
no_forward_left
no_sidecar_left

# 1c. Two devices, none asked for: the first ready one, with a line saying so.
new_device two_devices_first
cp "$here/fixtures/devices_two_ready.txt" "$dev/devices"
run test --platform android --bundle-id com.example.fake --spec test/android/spec_keys.ts \
  --duration 1s --seed 5 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
expect_line "$dev/out" "using connected device: emulator-5554"
expect_line "$dev/out" "2 devices are ready (emulator-5554, R58M12ABCDE); pass --device SERIAL to use another"
every_call_names emulator-5554
no_sidecar_left

# 1d. Only an unauthorized device: said so, and no emulator booted beside it.
new_device unauthorized
cp "$here/fixtures/devices_unauthorized.txt" "$dev/devices"
echo "Pixel_7" >"$dev/avds"
run test --platform android --bundle-id com.example.fake --spec test/android/spec.ts --duration 1s
[[ $status -eq 1 ]] || fail "exit status $status"
expect_line "$dev/out" "error: device R58M12ABCDE is unauthorized: accept the debugging prompt on the device (or pass --avd NAME to boot an emulator beside it)"
[[ ! -e $dev/emulator.log ]] || fail "an emulator was started: $(cat "$dev/emulator.log")"
! grep -q "^sidecar" "$dev/out" || fail "the run went on past the device step"

# 1e. The same with --avd: the emulator boots beside it and is the device used.
new_device unauthorized_avd
cp "$here/fixtures/devices_unauthorized.txt" "$dev/devices"
echo "Pixel_7" >"$dev/avds"
run test --platform android --bundle-id com.example.fake --spec test/android/spec_keys.ts \
  --avd Pixel_7 --duration 1s --seed 6 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
expect_line "$dev/out" 'booting AVD "Pixel_7"...'
expect_line "$dev/out" 'AVD "Pixel_7" ready'
every_call_names emulator-5554
no_sidecar_left

# 1f. A device clock an hour behind, then an hour ahead of the host's: each
# error line reaches the spec once, at the step after the tap that logged it.
for skew in -3600 3600; do
  new_device "clock_$skew"
  echo "$skew" >"$dev/clock_skew"
  run test --platform android --bundle-id com.example.fake --spec test/android/spec_logs.ts \
    --duration 2m --max-steps 8 --seed 7 --output "$dev/runs"
  [[ $status -eq 0 ]] || fail "exit status $status"
  expect_line "$dev/out" "no violations."
  if [[ $skew -lt 0 ]]; then want="behind the host's"; else want="ahead of the host's"; fi
  expect_line "$dev/out" "marrowtide-sidecar: the device's clock is 3"
  expect_line "$dev/out" "$want; log times are moved onto the host's clock"
  dir=$(run_dir)
  # The property has something to check: the details screen was reached.
  [[ -n $dir ]] && grep -q '"screen":"Details"' "$dir/trace.jsonl" || fail "Details never reached"
  no_sidecar_left
done

# 2. No adb anywhere.
new_device no_adb
mkdir -p "$dev/bin" && ln -s "$here/bin/emulator" "$dev/bin/emulator"
export PATH="$dev/bin:/usr/bin:/bin"
run test --platform android --bundle-id com.example.fake --spec test/android/spec.ts --duration 1s
[[ $status -eq 1 ]] || fail "exit status $status"
expect_line "$dev/out" "error: list adb devices: could not locate \"adb\": not on PATH and not under any known Android SDK root (set \$ANDROID_HOME to point at your SDK; tried [$dev/home/Library/Android/sdk/platform-tools/adb"

# 3. uiautomator output that is not a hierarchy: the steps go on without one.
new_device malformed_dump
touch "$dev/malformed_dump"
run test --platform android --bundle-id com.example.fake --spec test/android/spec_keys.ts \
  --duration 2s --seed 2 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
dir=$(run_dir)
if [[ -n $dir && -s $dir/trace.jsonl ]]; then
  ! grep -q '"hierarchy"' "$dir/trace.jsonl" || fail "a step has a hierarchy"
  [[ $(wc -l <"$dir/trace.jsonl") -ge 1 ]] || fail "no steps"
else
  fail "no trace"
fi
grep -qi "warn" "$dev/out" || fail "no warning about the hierarchy"
no_sidecar_left

# 3b. Typed text reaches the device as written: a space, a literal %s, quotes.
new_device input_text
run test --platform android --bundle-id com.example.fake --spec test/android/spec_text.ts \
  --duration 2m --max-steps 2 --seed 3 --output "$dev/runs"
[[ $status -eq 0 ]] || fail "exit status $status"
dir=$(run_dir)
if [[ -n $dir && -s $dir/trace.jsonl ]]; then
  grep -q -F '"typed":"50% off, %s it'"'"'s \"ok\"' "$dir/trace.jsonl" ||
    fail "typed text differs: $(cat "$dev/typed" 2>/dev/null)"
else
  fail "no trace"
fi
no_sidecar_left

# 4. No device until an AVD boots; then the sidecar dies in the middle of the run.
new_device sidecar_dies
touch "$dev/no_device"
echo "Pixel_7" >"$dev/avds"
timeout 120 "$program" test --platform android --bundle-id com.example.fake \
  --spec test/android/spec.ts --duration 30s --output "$dev/runs" >"$dev/out" 2>&1 &
runner=$!
for _ in $(seq 1 300); do
  grep -q "^running for" "$dev/out" && break
  sleep 0.1
done
pid=$(sed -n 's/^sidecar pid=\([0-9]*\) .*/\1/p' "$dev/out")
if [[ -n $pid ]]; then kill -KILL "$pid"; else fail "no sidecar pid"; fi
wait "$runner"
status=$?
[[ $status -eq 1 ]] || fail "exit status $status"
expect_line "$dev/out" 'booting AVD "Pixel_7"...'
expect_line "$dev/out" 'AVD "Pixel_7" ready'
grep -q "^error: " "$dev/out" || fail "no error line"
dir=$(run_dir)
[[ -n $dir ]] && grep -q '"ended_at"' "$dir/meta.json" || fail "meta.json has no ended_at"
grep -q -- "-avd Pixel_7 -no-snapshot-save -no-audio -no-boot-anim" "$dev/emulator.log" ||
  fail "the emulator was not started"
no_forward_left
no_sidecar_left

# 5. The program itself is killed: the sidecar goes with it (parent-death signal).
new_device program_killed
"$program" test --platform android --bundle-id com.example.fake --spec test/android/spec.ts \
  --duration 30s --output "$dev/runs" >"$dev/out" 2>&1 &
runner=$!
for _ in $(seq 1 300); do
  grep -q "^running for" "$dev/out" && break
  sleep 0.1
done
grep -q "^running for" "$dev/out" || fail "the run did not start"
kill -KILL "$runner"
wait "$runner" 2>/dev/null
no_sidecar_left

# 6. doctor with the stand-ins on PATH: four OK lines.
new_device doctor
run doctor
[[ $status -eq 0 ]] || fail "exit status $status"
[[ $(grep -c '^OK    ' "$dev/out") -eq 4 ]] || fail "not four OK lines: $(cat "$dev/out")"

# 7. A sidecar that never gets ready (ios has no driver yet): 30 s, then the error.
if [[ -z ${MT_E2E_QUICK:-} ]]; then
  new_device never_ready
  start=$(date +%s)
  run test --platform ios --bundle-id com.example.fake --spec test/android/spec.ts --duration 1s
  took=$(($(date +%s) - start))
  [[ $status -eq 1 ]] || fail "exit status $status"
  expect_line "$dev/out" "marrowtide-sidecar: platform ios is not supported yet"
  expect_line "$dev/out" "error: sidecar health check: context deadline exceeded"
  [[ $took -ge 29 && $took -le 60 ]] || fail "took ${took}s"
  no_sidecar_left
fi

if [[ $failures -gt 0 ]]; then
  echo "$failures failure(s); outputs were:"
  for f in "$work"/*/out; do echo "--- $f"; cat "$f"; done
  exit 1
fi
echo "ok"
