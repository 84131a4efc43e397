#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace eqo::gateway::api {

// The headers of one part of a multipart/form-data body.
struct PartHeader {
  std::string name;
  std::optional<std::string> filename;  // present for a file part
  std::string contentType;
};

// What the parser hands over, part by part; an error stops the parse.
struct PartSink {
  std::function<Result<>(const PartHeader&)> begin;
  std::function<Result<>(std::string_view)> data;
  std::function<Result<>()> end;
};

// A streaming multipart/form-data parser: bytes go in as they arrive, in
// pieces of any size, and part contents come out without the whole body
// ever being held. Only a part's headers are buffered (at most 16 KiB).
class MultipartParser {
 public:
  MultipartParser(std::string_view boundary, PartSink sink);

  Result<> feed(std::string_view bytes);
  // The body has ended: fails unless the closing delimiter was seen.
  Result<> finish();

 private:
  enum class State { Preamble, AfterDelimiter, Headers, Content, Epilogue };

  Result<> step(bool& progressed);
  Result<> stepPreamble(bool& progressed);
  Result<> stepAfterDelimiter(bool& progressed);
  Result<> stepHeaders(bool& progressed);
  Result<> stepContent(bool& progressed);
  std::string_view rest() const;  // what is not parsed yet

  std::string delimiter_;  // "\r\n--" + boundary
  PartSink sink_;
  State state_ = State::Preamble;
  std::string buffer_;
  std::size_t pos_ = 0;  // where the unparsed part of buffer_ begins
  bool failed_ = false;
};

// The boundary parameter of a multipart Content-Type.
Result<std::string> multipartBoundary(std::string_view contentType);

// Parses `form-data; name="x"; filename="y"` into a part header.
Result<PartHeader> parseContentDisposition(std::string_view value);

}  // namespace eqo::gateway::api
