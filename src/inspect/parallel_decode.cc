/*
 * Reads a file as chunks of whole lines and decodes each chunk on several threads. ChunkReader
 * hands out views into its own buffer, so a chunk must be decoded before the next call to Next.
 * ParallelLineDecoder cuts it at line feeds, gives each piece its own thread and decoder, then
 * joins the results in piece order.
 */
#include "inspect/parallel_decode.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace marrowtide::inspect {

namespace {

// Below this a chunk is decoded on the calling thread: starting threads
// would cost more than they save.
constexpr size_t kMinParallelBytes = 256 * 1024;
constexpr size_t kMaxThreads = 8;

struct Piece {
  std::string_view text;
  int64_t offset = 0;
  std::vector<DecodedLine> lines;
  std::vector<UndecodableLine> undecodable;  // line numbers within the piece
  int64_t line_count = 0;
};

void DecodePiece(Decoder& decoder, Piece& piece) {
  const char* p = piece.text.data();
  const char* end = p + piece.text.size();
  while (p < end) {
    // Relies on the piece ending in a line feed, as ChunkReader's chunks do; without it nl would
    // be null.
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    size_t len = static_cast<size_t>(nl - p);
    if (len > 0) {
      auto d = decoder.DecodeStepSummary(std::string_view(p, len), /*padded=*/true);
      if (d) {
        piece.lines.push_back({std::move(d->summary), d->violation_count,
                               piece.offset + (p - piece.text.data()), std::move(d->violations)});
      } else {
        piece.undecodable.push_back({piece.line_count, d.error()});
      }
    }
    piece.line_count++;
    p = nl + 1;
  }
}

}  // namespace

ChunkReader::ChunkReader(int fd, size_t chunk_size) : fd_(fd), chunk_size_(chunk_size) {}

Result<std::optional<ChunkReader::Chunk>> ChunkReader::Next() {
  // Keep what follows the last handed-out line.
  if (consumed_ > 0) {
    // Done here and not when the chunk was handed out, so that the caller's view stays intact
    // until this call.
    std::memmove(buf_.data(), buf_.data() + consumed_, data_ - consumed_);
    data_ -= consumed_;
    consumed_ = 0;
  }
  while (!eof_) {
    if (buf_.size() < data_ + chunk_size_ + kDecodePadding) {
      buf_.resize(data_ + chunk_size_ + kDecodePadding);
    }
    ssize_t n;
    do {
      n = ::read(fd_, buf_.data() + data_, chunk_size_);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return std::unexpected(ErrnoError("read", errno));
    if (n == 0) {
      eof_ = true;
      break;
    }
    data_ += static_cast<size_t>(n);
    // Hand out whole lines; a line longer than a chunk makes the buffer grow.
    const void* last = memrchr(buf_.data(), '\n', data_);
    // Short reads go on filling until a full chunk is held, and a line without its end keeps the
    // loop reading.
    if (last != nullptr && data_ >= chunk_size_) break;
  }
  // At the end of the file the rest may hold no complete line; it is then left for unterminated().
  const void* last = data_ > 0 ? memrchr(buf_.data(), '\n', data_) : nullptr;
  if (last == nullptr) return std::optional<Chunk>();
  size_t len = static_cast<size_t>(static_cast<const char*>(last) - buf_.data()) + 1;
  Chunk chunk{std::string_view(buf_.data(), len), offset_};
  consumed_ = len;
  offset_ += static_cast<int64_t>(len);
  return chunk;
}

std::string_view ChunkReader::unterminated() const {
  // Before the end these bytes may just be a line whose rest has not been read yet.
  if (!eof_) return {};
  return std::string_view(buf_.data() + consumed_, data_ - consumed_);
}

// hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1.
ParallelLineDecoder::ParallelLineDecoder()
    : threads_(std::clamp<size_t>(std::thread::hardware_concurrency(), 1, kMaxThreads)),
      decoders_(threads_) {}

DecodedChunk ParallelLineDecoder::Decode(const ChunkReader::Chunk& chunk) {
  size_t parts = chunk.text.size() < kMinParallelBytes ? 1 : threads_;
  // Cut the chunk into pieces at line boundaries.
  std::vector<Piece> pieces;
  size_t begin = 0;
  for (size_t i = 1; i <= parts && begin < chunk.text.size(); i++) {
    // With 1,000,000 bytes and 4 parts the first cut aims at 250,000, then moves on to the end of
    // the line there.
    size_t cut = i == parts ? chunk.text.size() : chunk.text.size() * i / parts;
    // A long line can carry begin past the next cut; the piece then comes out empty and decodes
    // nothing.
    if (cut < begin) cut = begin;
    // Searching from cut - 1 finds a line feed just before the cut, so a cut already on a line
    // boundary stays there.
    size_t nl = chunk.text.find('\n', cut == 0 ? 0 : cut - 1);
    size_t end = nl == std::string_view::npos ? chunk.text.size() : nl + 1;
    pieces.push_back({chunk.text.substr(begin, end - begin), chunk.offset + static_cast<int64_t>(begin)});
    begin = end;
  }
  if (pieces.size() == 1) {
    DecodePiece(decoders_[0], pieces[0]);
  } else {
    std::vector<std::thread> workers;
    for (size_t i = 1; i < pieces.size(); i++) {
      // Each worker has its own piece and decoder, so they share no mutable state and need no
      // lock.
      workers.emplace_back([this, &pieces, i] { DecodePiece(decoders_[i], pieces[i]); });
    }
    DecodePiece(decoders_[0], pieces[0]);
    for (std::thread& t : workers) t.join();
  }
  DecodedChunk out;
  for (Piece& piece : pieces) {
    for (DecodedLine& l : piece.lines) out.lines.push_back(std::move(l));
    for (UndecodableLine& u : piece.undecodable) {
      out.undecodable.push_back({out.line_count + u.line, std::move(u.error)});
    }
    out.line_count += piece.line_count;
  }
  return out;
}

}  // namespace marrowtide::inspect
