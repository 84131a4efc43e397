#pragma once

#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

namespace eqo::testing {

// An httplib server on 127.0.0.1 with an OS-chosen port, serving on its own
// thread from construction until destruction. Register routes on server()
// before start().
class HttpTestServer {
 public:
  HttpTestServer();
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  httplib::Server& server() { return server_; }
  void start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "") const;

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace eqo::testing
