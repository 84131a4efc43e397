#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"
#include "util/fd.hpp"

namespace eqo::oauth {

// The local end of the browser sign-in: a one-shot HTTP server on
// 127.0.0.1 (and on [::1] with the same port when that port is free there,
// for browsers that resolve localhost to ::1) that receives the
// authorization redirect. Closed when the context given to start ends, when
// close is called, or when it is destroyed.
//
// Built on plain sockets: it answers one small request per connection, and
// an HTTP server library would be mapped at every start of the program for
// the sake of the one command that signs in.
class LoopbackServer {
 public:
  // What reached the redirect: a code with its state, or the provider's
  // error.
  struct Callback {
    std::string code;
    std::string state;
    std::optional<Error> error;
  };

  // Listens on `port`, or on one the operating system chooses when it is 0;
  // "bind loopback: port <port> is in use" when a given port is taken.
  static Result<std::unique_ptr<LoopbackServer>> start(const ContextPtr& context, int port = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://localhost:<port>": providers' client registrations name the host.
  const std::string& url() const { return url_; }
  std::string redirectURI() const { return url_ + "/"; }
  int port() const { return port_; }
  bool servesIPv6() const { return listeners_.size() > 1; }

  // The authorization code of the first callback, once its state matches
  // `expectedState`; the provider's error, "state mismatch (possible CSRF)",
  // "loopback server closed" or the context's error otherwise.
  Result<std::string> wait(const ContextPtr& context, std::string_view expectedState);

  // Stops serving and releases the port. Only the first call does anything.
  Result<> close();

  // Queues a result as if it had reached the server (a redirect address
  // the user pasted); dropped when one is queued already.
  void offer(Callback callback);

 private:
  struct Connection;

  LoopbackServer() = default;
  Result<> listen(const std::string& host, int port);
  void serve();
  void accept(int listener, std::vector<Connection>& connections);
  // False once the connection is finished with (answered, closed, broken).
  bool receive(Connection& connection);
  void answer(Connection& connection);
  void shutdown();

  std::string url_;
  int port_ = 0;
  std::vector<Fd> listeners_;
  Fd wake_;  // an eventfd that stops serve()
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Callback> slot_;  // room for exactly one result
  bool closed_ = false;

  std::once_flag closeOnce_;
  Context::Subscription watcher_;
};

}  // namespace eqo::oauth
