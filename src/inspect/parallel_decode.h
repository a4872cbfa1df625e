// Indexing a long trace fast: the file is read in large chunks of whole
// lines, and the lines of each chunk are decoded on several threads at once,
// each with its own Decoder; results come back in file order. Every line is
// fully validated, so this is the speed of a complete JSON parse spread over
// cores, not of a partial one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "inspect/records.h"
#include "inspect/runs_decode.h"

namespace marrowtide::inspect {

// Whole lines of a file, chunk by chunk. Not thread-safe; does not own fd.
class ChunkReader {
 public:
  struct Chunk {
    std::string_view text;  // complete lines, each ending in '\\n', padded after
    int64_t offset = 0;     // file offset of text[0]
  };

  explicit ChunkReader(int fd, size_t chunk_size = 8 << 20);

  // The next chunk of complete lines (valid until the next call), or nullopt
  // at the end of the file.
  Result<std::optional<Chunk>> Next();
  // After the end: bytes after the last line feed (a line being written).
  std::string_view unterminated() const;
  int64_t unterminated_offset() const { return offset_; }

 private:
  int fd_;
  size_t chunk_size_;
  std::string buf_;      // size() = data + kDecodePadding
  size_t data_ = 0;      // bytes of file data in buf_
  size_t consumed_ = 0;  // bytes of buf_ handed out as the last chunk
  int64_t offset_ = 0;   // file offset of buf_[consumed_]
  bool eof_ = false;
};

struct DecodedLine {
  StepSummary summary;
  int64_t violation_count = 0;
  int64_t offset = 0;
  std::vector<std::string> violations;
};

// A line of a chunk that does not decode.
struct UndecodableLine {
  int64_t line = 0;  // 0-based, counted from the chunk's first line
  Error error;
};

struct DecodedChunk {
  std::vector<DecodedLine> lines;         // file order
  std::vector<UndecodableLine> undecodable;  // file order
  int64_t line_count = 0;                  // every line of the chunk, empty ones too
};

// Decodes the non-empty lines of a chunk; a line that does not decode is
// passed over and listed with its error.
class ParallelLineDecoder {
 public:
  ParallelLineDecoder();
  DecodedChunk Decode(const ChunkReader::Chunk& chunk);

 private:
  size_t threads_;
  std::vector<Decoder> decoders_;  // one per thread
};

}  // namespace marrowtide::inspect
