#include "base/embedded.h"

#include <algorithm>
#include <string>

namespace marrowtide {

EmbeddedTree::EmbeddedTree(std::vector<EmbeddedFile> files) : files_(std::move(files)) {
  std::sort(files_.begin(), files_.end(),
            [](const EmbeddedFile& a, const EmbeddedFile& b) { return a.name < b.name; });
}

const EmbeddedFile* EmbeddedTree::Find(std::string_view name) const {
  auto it = std::lower_bound(
      files_.begin(), files_.end(), name,
      [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  if (it == files_.end() || it->name != name) return nullptr;
  return &*it;
}

bool EmbeddedTree::IsDirectory(std::string_view name) const {
  if (name.empty()) return !files_.empty();
  std::string prefix = std::string(name) + "/";
  auto it = std::lower_bound(
      files_.begin(), files_.end(), std::string_view(prefix),
      [](const EmbeddedFile& f, std::string_view n) { return f.name < n; });
  return it != files_.end() && it->name.starts_with(prefix);
}

Result<EmbeddedTree> EmbeddedTree::Sub(std::string_view dir) const {
  std::string prefix = std::string(dir) + "/";
  std::vector<EmbeddedFile> sub;
  for (const EmbeddedFile& f : files_) {
    if (f.name.starts_with(prefix)) sub.push_back({f.name.substr(prefix.size()), f.data});
  }
  if (sub.empty()) {
    return MakeError(fmt::format("open {}: file does not exist", dir), ErrorCode::kNotExist);
  }
  return EmbeddedTree(std::move(sub));
}

}  // namespace marrowtide
