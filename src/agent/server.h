// The host's side of the agent conversation: a Server waits for the app's
// SDK on a loopback listener and checks its HELLO; the resulting Conn
// pauses the app once per step (Snapshot), lets it run again (Release) and
// says GOODBYE at the end (Close).
//
//   auto listener = TcpListener::Listen("127.0.0.1", 0);
//   agent::Server server(std::move(*listener));
//   auto conn = server.Accept(ctx.WithTimeout(60s));     // on a background task
//   auto state = (*conn)->Snapshot(ctx.WithTimeout(5s));  // PAUSE n, STATE n
//   ... (*conn)->Release(ctx);                             // RESUME n
//   (*conn)->Close();                                      // GOODBYE "shutdown"
//
// Thread safety: Server::Close may be called from any thread, also while
// Accept runs on another; everything else on a Server is for one thread. A
// Conn has no lock and is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "agent/protocol.h"
#include "base/context.h"
#include "base/error.h"
#include "base/logger.h"
#include "base/tcp.h"

namespace marrowtide::agent {

class Conn;

class Server {
 public:
  struct Options {
    // The run's secret, handed to the app the program launches. When set,
    // only a HELLO carrying exactly this token is accepted: Accept keeps
    // the listener open and reads the first message of every peer at the
    // same time, drops (and logs) the ones that say anything else, and
    // returns the first right one; a peer that connects and stays silent
    // holds up nobody. Empty: one connection, checked as described below.
    std::string token;
    Logger logger;  // rejected peers, at warning level
  };

  // NewServer: takes ownership of the listener.
  explicit Server(std::unique_ptr<TcpListener> listener);
  Server(std::unique_ptr<TcpListener> listener, Options opts);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The listener's address, "127.0.0.1:port".
  std::string Addr() const;
  uint16_t port() const;
  // Closes the listener; a running or later Accept fails.
  Status Close();

  // Waits for one connection, reads its first message and returns a Conn
  // when that is a HELLO of protocol version 1. A rejected connection is
  // closed and Accept returns without waiting for another. When ctx ends
  // while Accept runs, the listener is closed (a later Accept fails) and a
  // wait for the connection returns the context's error unchanged.
  // Errors: "accept: <cause>", "read hello: <cause>",
  // "protocol version mismatch: host=1 sdk=2", "expected HELLO, got \"STATE\"".
  // With a token (Options) it waits until the right peer arrives or ctx
  // ends; then the context's error, behind "no peer with the run's token
  // (N rejected, last: <why>)" when some peer was dropped.
  [[nodiscard]] marrowtide::Result<std::unique_ptr<Conn>> Accept(const Context& ctx);

 private:
  marrowtide::Result<std::unique_ptr<Conn>> AcceptOne(const Context& ctx);
  marrowtide::Result<std::unique_ptr<Conn>> AcceptWithToken(const Context& ctx);

  std::unique_ptr<TcpListener> listener_;
  Options opts_;
};

// One accepted connection of the app.
class Conn {
 public:
  Conn(TcpConn conn, Message hello) : conn_(std::move(conn)), hello_(std::move(hello)) {}
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // The HELLO received on the connection.
  const Message& Hello() const { return hello_; }
  std::string RemoteAddr() const { return conn_.RemoteAddr(); }
  // The id of the most recent PAUSE; 0 before the first.
  uint64_t next_id() const { return next_id_; }

  // One PAUSE/STATE exchange with the next id (the id is used up even when
  // the exchange fails). Returns the STATE message. Errors:
  // "send pause: <cause>", "read state: <cause>",
  // "expected STATE, got \"HELLO\"", "state id mismatch: sent 3, got 2".
  // Any message other than the matching STATE is an error; after one the
  // stream may be out of step.
  [[nodiscard]] marrowtide::Result<Message> Snapshot(const Context& ctx);

  // Sends RESUME with the id of the last PAUSE; the write's error as is.
  [[nodiscard]] Status Release(const Context& ctx);

  // Sends GOODBYE with reason "shutdown" (its outcome ignored), then closes
  // the connection and returns the error of closing it.
  Status Close();

 private:
  TcpConn conn_;
  Message hello_;
  uint64_t next_id_ = 0;
};

}  // namespace marrowtide::agent
