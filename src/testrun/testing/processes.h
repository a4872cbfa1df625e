// The processes of a run as the end-to-end tests see them, from /proc.
#pragma once

#include <sys/types.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/files.h"

namespace marrowtide::testrun::testing {

// The processes below pid (its children, theirs, and so on).
inline std::set<pid_t> Descendants(pid_t root) {
  namespace fs = std::filesystem;
  std::map<pid_t, std::vector<pid_t>> children;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    auto stat = ReadFile(e.path() / "stat");
    if (!stat) continue;
    // pid (comm) state ppid ...: comm may hold spaces and parentheses.
    size_t close = stat->rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat->substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    children[ppid].push_back(static_cast<pid_t>(std::stol(name)));
  }
  std::set<pid_t> out;
  std::vector<pid_t> todo{root};
  while (!todo.empty()) {
    pid_t p = todo.back();
    todo.pop_back();
    for (pid_t c : children[p]) {
      if (out.insert(c).second) todo.push_back(c);
    }
  }
  return out;
}

// Alive and not a zombie waiting to be reaped.
inline bool Running(pid_t pid) {
  auto stat = ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "stat");
  if (!stat) return false;
  size_t close = stat->rfind(')');
  return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] != 'Z';
}

// The arguments of a process joined by spaces; empty once it is gone.
inline std::string CommandLine(pid_t pid) {
  auto text = ReadFile(std::filesystem::path("/proc") / std::to_string(pid) / "cmdline");
  if (!text) return "";
  std::string out = *text;
  for (char& c : out) {
    if (c == '\0') c = ' ';
  }
  return out;
}

}  // namespace marrowtide::testrun::testing
