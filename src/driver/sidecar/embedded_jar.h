// The sidecar program (a Java archive) compiled into this program, and its
// extraction to disk so that `java -jar` can run it.
//
//   auto jar = sidecar::Extract("/tmp/marrowtide-sidecar");
//   if (!jar) ...   // "sidecar: binary built without ..." in a build without a JAR
//
// On disk Extract keeps two files in the directory: "marrowtide-sidecar.jar"
// and "marrowtide-sidecar.jar.sha256" (64 lower-case hex digits, no line
// end). A later run whose digest matches and whose JAR is still there reuses
// it without writing. Both files are written to temporary names and renamed
// into place, so a crash mid-write or another program extracting at the same
// time never leaves a partial JAR behind a matching checksum, and a sidecar
// still running from the old file keeps reading intact bytes. The directory
// must be private (a real directory of the effective user that nobody else
// may write to), since whoever can write there decides what `java` runs.
//
// Thread safety: every function may be called from any thread; concurrent
// extractions of the same bytes are safe (the last rename wins).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/sha256.h"

namespace marrowtide::driver::sidecar {

inline constexpr std::string_view kJARName = "marrowtide-sidecar.jar";
inline constexpr std::string_view kNoJARMessage =
    "sidecar: binary built without the sidecar JAR; "
    "run `make sidecar && make marrowtide` to embed it";

// The embedded JAR's bytes; empty in a build that carries none. The bytes
// live in the program image for the program's whole life.
std::string_view EmbeddedJAR();
// SHA-256 of EmbeddedJAR() as 64 lower-case hex digits (of empty input when
// there is no JAR).
std::string EmbeddedSHA256();

// Extracts EmbeddedJAR() into dir (created with its parents) and returns the
// JAR's path. Fails, writing nothing, when dir is a symbolic link, belongs
// to another user or is writable by group or others.
[[nodiscard]] Result<std::string> Extract(const std::filesystem::path& dir);
// Extract for the given bytes; what Extract does with the embedded ones.
[[nodiscard]] Result<std::string> ExtractBytes(std::string_view jar,
                                               const std::filesystem::path& dir);

// SHA-256 of data as 64 lower-case hex digits.
using ::marrowtide::Sha256Hex;

}  // namespace marrowtide::driver::sidecar
