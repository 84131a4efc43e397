#include "net/curl_http_client.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>

#include "net/curl_library.hpp"
#include "util/quote.hpp"

namespace eqo::net {
namespace {

// The curl functions are reached through a CurlLibrary object opened at run time, so each deleter
// carries a pointer to it, and that object must outlive the handle. The three deleters below
// follow the same pattern.
struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* handle) const { curl->curl_easy_cleanup(handle); }
};
struct MultiDeleter {
  const CurlLibrary* curl;
  void operator()(CURLM* handle) const { curl->curl_multi_cleanup(handle); }
};
struct ListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->curl_slist_free_all(list); }
};
struct MimeDeleter {
  const CurlLibrary* curl;
  void operator()(curl_mime* mime) const { curl->curl_mime_free(mime); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;
using ListPtr = std::unique_ptr<curl_slist, ListDeleter>;
using MimePtr = std::unique_ptr<curl_mime, MimeDeleter>;

// Everything one transfer writes into while curl runs.
struct Transfer {
  const CurlLibrary* curl = nullptr;
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response response;
  bool headDelivered = false;
  bool sinkAborted = false;
  std::optional<Error> bodyReadError;
  std::optional<Error> addressRefused;
  // Stays empty when curl has no detail to add; send then falls back on the text for the error
  // code.
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

void readVersion(const CurlLibrary& curl, CURL* easy, Response& response) {
  long version = 0;
  curl.curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      response.httpMajor = 1;
      response.httpMinor = 0;
      break;
    case CURL_HTTP_VERSION_2_0:
      response.httpMajor = 2;
      response.httpMinor = 0;
      break;
    case CURL_HTTP_VERSION_3:
      response.httpMajor = 3;
      response.httpMinor = 0;
      break;
    // Covers HTTP/1.1 itself as well as a version that curl could not name.
    default:
      response.httpMajor = 1;
      response.httpMinor = 1;
  }
}

// Fills in the status line of the final response, once, and hands it to the
// caller's head callback; false when that callback stops the transfer.
bool deliverHead(Transfer& transfer) {
  if (transfer.headDelivered) return true;
  transfer.headDelivered = true;
  long status = 0;
  transfer.curl->curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
  transfer.response.status = static_cast<int>(status);
  readVersion(*transfer.curl, transfer.easy, transfer.response);
  if (transfer.request->onHead && !transfer.request->onHead(transfer.response)) {
    transfer.sinkAborted = true;
    return false;
  }
  return true;
}

// Any return value other than the length given makes curl stop the transfer, which is how a
// refusal from the caller gets through. The head is delivered first, so the caller sees the status
// before the first piece of the body.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (!deliverHead(*transfer)) return 0;
  std::string_view piece(data, length);
  if (transfer->request->bodySink) {
    if (!transfer->request->bodySink(piece)) {
      transfer->sinkAborted = true;
      return 0;
    }
  } else {
    transfer->response.body.append(piece);
  }
  return length;
}

// Called when curl has room for more of the body. Returning 0 means the body is complete, so a
// failed read must use the abort code, or a cut-off body would pass for a whole one.
std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  auto n = transfer->request->bodyReader->read(std::span<char>(buffer, size * count));
  if (!n) {
    transfer->bodyReadError = std::move(n.error());
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

// curl goes back to the start of the body to send it again after a
// redirect that keeps the method (307, 308).
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* transfer = static_cast<Transfer*>(user);
  // The reader can only go back to its beginning, so any other position is refused and curl has to
  // deal with that.
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return transfer->request->bodyReader->rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_CANTSEEK;
}

curl_socket_t onOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address) {
  auto* transfer = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN) {
    auto checked = transfer->request->checkAddress(address->addr);
    if (!checked) {
      if (!transfer->addressRefused) transfer->addressRefused = checked.error();
      return CURL_SOCKET_BAD;
    }
  }
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// An empty string still counts as a body. Forms are not covered; callers test request.form on
// their own.
bool hasBody(const Request& request) {
  return request.body.has_value() || request.bodyReader != nullptr;
}

// Returns a view into the same text, so the result must be copied before the text goes away. Line
// ends are cut only at the back, where curl leaves them on header lines.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// Keeps the headers of the last response only: redirects and interim
// answers (100 Continue) each start with a new status line.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    transfer->response.headers.clear();
    return length;
  }
  auto colon = line.find(':');
  // Skips the blank line that closes the headers and anything else without a name. Only the first
  // colon splits, so "X-Time: 12:30" keeps 12:30 as its value.
  if (colon == std::string_view::npos || colon == 0) return length;
  transfer->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
  return length;
}

std::string describe(const Request& request) {
  return request.method + " " + quote(request.url);
}

Error contextError(const ContextPtr& context, const Request& request) {
  // Falls back on a plain cancel when the context gives no reason, so the result always has a
  // cause.
  Error cause = context->err().value_or(Error(kErrCanceled));
  return Error::wrap(describe(request), std::move(cause));
}

// The multipart form of a request; file parts are read from disk by curl as
// the transfer goes, so a large file is never held in memory.
Result<MimePtr> buildForm(const CurlLibrary& curl, CURL* easy, const Request& request) {
  // The form is tied to the easy handle and is read during the transfer, so the caller must keep
  // the returned pointer until the transfer is over.
  MimePtr mime(curl.curl_mime_init(easy), MimeDeleter{&curl});
  if (!mime) return failf("{}: out of memory", describe(request));
  for (const FormPart& field : request.form) {
    curl_mimepart* part = curl.curl_mime_addpart(mime.get());
    bool ok = part != nullptr && curl.curl_mime_name(part, field.name.c_str()) == CURLE_OK;
    if (ok && field.filePath.empty()) {
      // The explicit size lets a value contain zero bytes.
      ok = curl.curl_mime_data(part, field.value.data(), field.value.size()) == CURLE_OK;
    } else if (ok) {
      // The order matters: setting the file data also sets the file name to the last part of the
      // path, and the second call replaces that with the name the caller chose.
      ok = curl.curl_mime_filedata(part, field.filePath.c_str()) == CURLE_OK &&
           curl.curl_mime_filename(part, field.fileName.c_str()) == CURLE_OK;
    }
    if (ok && !field.contentType.empty()) {
      ok = curl.curl_mime_type(part, field.contentType.c_str()) == CURLE_OK;
    }
    if (!ok) return failf("{}: cannot add form part {}", describe(request), quote(field.name));
  }
  return mime;
}

Result<> configure(const CurlLibrary& curl, CURL* easy, const Request& request, Transfer& transfer,
                   curl_slist* headers, curl_mime* form, int maxRedirects) {
  auto set = [&](CURLoption option, auto value) -> bool {
    return curl.curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  bool ok = set(CURLOPT_URL, request.url.c_str()) && set(CURLOPT_NOSIGNAL, 1L) &&
            set(CURLOPT_ERRORBUFFER, transfer.errorBuffer) && set(CURLOPT_WRITEFUNCTION, &onBody) &&
            set(CURLOPT_WRITEDATA, &transfer) && set(CURLOPT_HEADERFUNCTION, &onHeader) &&
            set(CURLOPT_HEADERDATA, &transfer) && set(CURLOPT_PROTOCOLS_STR, "http,https") &&
            set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && set(CURLOPT_HTTPHEADER, headers);
  if (request.direct) ok = ok && set(CURLOPT_NOPROXY, "*");
  if (request.checkAddress) {
    ok = ok && set(CURLOPT_OPENSOCKETFUNCTION, &onOpenSocket) &&
         set(CURLOPT_OPENSOCKETDATA, &transfer);
  }
  if (request.followRedirects) {
    ok = ok && set(CURLOPT_FOLLOWLOCATION, 1L) &&
         set(CURLOPT_MAXREDIRS, static_cast<long>(maxRedirects));
  }
  // A plain POST (not a custom method) lets curl turn it into a GET on a
  // 301/302/303 redirect, as browsers do.
  const bool bodyMethod =
      request.method == "POST" || request.method == "PUT" || request.method == "PATCH";
  if (request.method == "HEAD") {
    ok = ok && set(CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" && request.method != "POST") {
    ok = ok && set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "GET" && hasBody(request)) {
    ok = ok && set(CURLOPT_CUSTOMREQUEST, "GET");
  }
  if (form != nullptr) {
    ok = ok && set(CURLOPT_MIMEPOST, form);
  } else if (request.bodyReader != nullptr) {
    auto length = request.bodyReader->length();
    ok = ok && set(CURLOPT_POST, 1L) && set(CURLOPT_READFUNCTION, &onUpload) &&
         set(CURLOPT_READDATA, &transfer) && set(CURLOPT_SEEKFUNCTION, &onSeek) &&
         set(CURLOPT_SEEKDATA, &transfer) &&
         set(CURLOPT_POSTFIELDSIZE_LARGE, length ? static_cast<curl_off_t>(*length) : -1);
  } else if (request.body || bodyMethod) {
    const std::string_view body = request.body ? std::string_view(*request.body) : "";
    ok = ok && set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         set(CURLOPT_POSTFIELDS, body.data());
  }
  if (!ok) return failf("{}: unsupported request option", describe(request));
  return {};
}

// Builds the list curl sends, the caller's headers first and then the entries that switch off
// curl's own defaults. The returned pointer owns the list.
Result<ListPtr> buildHeaders(const CurlLibrary& curl, const Request& request) {
  ListPtr list(nullptr, ListDeleter{&curl});
  auto append = [&](const std::string& line) -> bool {
    curl_slist* grown = curl.curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();
    // Appending to a list that is not empty returns the same head. The old pointer is therefore
    // released first; otherwise reset would free the list that has just grown.
    list.reset(grown);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    // A line break would let a name or value start another header line, and a colon in the name
    // would move the point where the name ends.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos) {
      return failf("{}: invalid header {}", describe(request), quote(name));
    }
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) {
      return failf("{}: out of memory", describe(request));
    }
  }
  // curl would otherwise label every POST body as a form; the caller names
  // the content type or there is none.
  const bool sendsBody =
      request.form.empty() && (hasBody(request) || request.method == "POST" ||
                               request.method == "PUT" || request.method == "PATCH");
  // A name with nothing after the colon tells curl to leave that header out. Forms are exempt,
  // because curl must write their type itself, including the boundary between parts.
  if (sendsBody && !findHeader(request.headers, "Content-Type") && !append("Content-Type:")) {
    return failf("{}: out of memory", describe(request));
  }
  if (request.bodyReader != nullptr && !request.bodyReader->length() &&
      !append("Transfer-Encoding: chunked")) {
    return failf("{}: out of memory", describe(request));
  }
  // curl would otherwise pause larger bodies for a 100 Continue answer.
  if ((hasBody(request) || !request.form.empty()) && !findHeader(request.headers, "Expect") &&
      !append("Expect:")) {
    return failf("{}: out of memory", describe(request));
  }
  return list;
}

// The time curl may take: what the context has left, rounded up so that a
// deadline a fraction of a millisecond away still counts as one.
std::optional<long> timeoutMillis(const ContextPtr& context) {
  // No deadline means no timeout option at all, so the result is nullopt, not 0.
  auto left = context->remaining();
  if (!left) return std::nullopt;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(*left).count();
  // At least 1, because curl reads 0 as "no timeout". With 0.3 ms left the result is 1, with
  // 1500.2 ms it is 1501, and an expired deadline also gives 1.
  return std::max<long>(1, static_cast<long>(ms));
}

}  // namespace

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) : options_(options) {}

Result<Response> CurlHttpClient::send(const ContextPtr& context, const Request& request) {
  if (context->done()) return fail(contextError(context, request));

  // libcurl is opened on the first request, so that commands which never
  // send one do not map it and its dependencies.
  const CurlLibrary& curl = *EQO_TRY(loadCurl());
  EasyPtr easy(curl.curl_easy_init(), EasyDeleter{&curl});
  MultiPtr multi(curl.curl_multi_init(), MultiDeleter{&curl});
  if (!easy || !multi) return failf("{}: cannot create a curl handle", describe(request));

  Transfer transfer;
  transfer.curl = &curl;
  transfer.easy = easy.get();
  transfer.request = &request;
  auto headers = EQO_TRY(buildHeaders(curl, request));
  MimePtr form(nullptr, MimeDeleter{&curl});
  if (!request.form.empty()) form = EQO_TRY(buildForm(curl, easy.get(), request));
  EQO_CHECK(configure(curl, easy.get(), request, transfer, headers.get(), form.get(),
                      options_.maxRedirects));
  auto timeout = timeoutMillis(context);
  if (timeout) curl.curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, *timeout);

  if (curl.curl_multi_add_handle(multi.get(), easy.get()) != CURLM_OK) {
    return failf("{}: cannot start the transfer", describe(request));
  }
  std::atomic<bool> cancelled{false};
  CURLM* rawMulti = multi.get();
  auto subscription = context->onDone([&cancelled, &curl, rawMulti] {
    cancelled = true;
    curl.curl_multi_wakeup(rawMulti);
  });

  int running = 1;
  CURLMcode multiCode = CURLM_OK;
  while (!cancelled) {
    multiCode = curl.curl_multi_perform(rawMulti, &running);
    if (multiCode != CURLM_OK || running == 0 || cancelled) break;
    multiCode = curl.curl_multi_poll(rawMulti, nullptr, 0, 1000, nullptr);
    if (multiCode != CURLM_OK) break;
  }
  subscription.reset();

  CURLcode code = CURLE_OK;
  int pending = 0;
  while (CURLMsg* message = curl.curl_multi_info_read(rawMulti, &pending)) {
    if (message->msg == CURLMSG_DONE) code = message->data.result;
  }
  curl.curl_multi_remove_handle(rawMulti, easy.get());

  if (cancelled) return fail(contextError(context, request));
  if (multiCode != CURLM_OK) {
    return failf("{}: {}", describe(request), curl.curl_multi_strerror(multiCode));
  }
  if (code == CURLE_OPERATION_TIMEDOUT && timeout && context->remaining() &&
      *context->remaining() <= std::chrono::milliseconds(50)) {
    return fail(Error::wrap(describe(request), Error(kErrDeadlineExceeded)));
  }
  if (transfer.addressRefused && code != CURLE_OK) return fail(*transfer.addressRefused);
  if (transfer.bodyReadError) return fail(Error::wrap(describe(request), *transfer.bodyReadError));
  if (transfer.sinkAborted) return failf("{}: body writer stopped the transfer", describe(request));
  if (code != CURLE_OK) {
    std::string detail =
        transfer.errorBuffer[0] != '\0' ? transfer.errorBuffer : curl.curl_easy_strerror(code);
    return failf("{}: {}", describe(request), detail);
  }

  if (!deliverHead(transfer)) {
    return failf("{}: body writer stopped the transfer", describe(request));
  }
  return std::move(transfer.response);
}

}  // namespace eqo::net
