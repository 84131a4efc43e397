// A BROWSER program for tests: follows the authorization URL (and the
// redirects it answers with) to the loopback redirect, the way a user's
// browser does after a sign-in. FAKE_BROWSER_LOG names a file to which each
// URL is appended on a line of its own.
#include <fstream>
#include <iostream>

#include "net/curl_http_client.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "fake-browser: expected exactly one URL, got " << argc - 1 << " arguments\n";
    return 2;
  }
  const std::string url = argv[1];
  if (const char* log = std::getenv("FAKE_BROWSER_LOG"); log != nullptr && *log != '\0') {
    std::ofstream(log, std::ios::app) << url << "\n";
  }
  eqo::net::CurlHttpClient http;
  eqo::net::Request request;
  request.url = url;
  auto context = eqo::Context::withTimeout(eqo::Context::background(), std::chrono::seconds(20));
  auto response = http.send(context, request);
  if (!response) {
    std::cerr << "fake-browser: " << response.error().message() << "\n";
    return 1;
  }
  if (response->status != 200) {
    std::cerr << "fake-browser: " << url << " ended with status " << response->status << "\n";
    return 1;
  }
  return 0;
}
