#include "gateway/api/multipart.hpp"

#include <algorithm>
#include <map>

#include "util/casefold.hpp"
#include "util/trim.hpp"

namespace eqo::gateway::api {
namespace {

constexpr std::size_t kHeaderLimit = 16 * 1024;
constexpr std::size_t kBoundaryLimit = 70;

// Parameters after the first ';' of a header value: token=token or
// token="quoted \" string". Keys are lower-cased.
Result<std::map<std::string, std::string>> headerParams(std::string_view value,
                                                        std::string& leading) {
  std::size_t semi = value.find(';');
  // Without a ';' semi is npos, so the whole value becomes the lower-cased leading token and the
  // loop below doesn't run.
  leading = lowerCase(trimSpace(value.substr(0, semi)));
  std::map<std::string, std::string> params;
  std::size_t i = semi == std::string_view::npos ? value.size() : semi + 1;
  while (i < value.size()) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t' || value[i] == ';')) ++i;
    if (i >= value.size()) break;
    std::size_t eq = value.find('=', i);
    if (eq == std::string_view::npos) return failf("malformed parameter");
    std::string key = lowerCase(trimSpace(value.substr(i, eq - i)));
    if (key.empty()) return failf("malformed parameter");
    i = eq + 1;
    std::string val;
    if (i < value.size() && value[i] == '"') {
      ++i;
      bool closed = false;
      while (i < value.size()) {
        char c = value[i++];
        // A backslash makes the next character literal, so "a\"b" yields a"b and the inner quote
        // doesn't end the string. As the last character it has nothing to escape and is kept, but
        // the string then counts as unterminated.
        if (c == '\\' && i < value.size()) {
          val.push_back(value[i++]);
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          val.push_back(c);
        }
      }
      if (!closed) return failf("unterminated quoted parameter");
    } else {
      std::size_t end = value.find(';', i);
      if (end == std::string_view::npos) end = value.size();
      val = std::string(trimSpace(value.substr(i, end - i)));
      i = end;
    }
    // A repeated key overwrites the earlier value. Only the key is lower-cased; the value keeps
    // its case, which matters because a boundary is matched byte for byte.
    params[key] = std::move(val);
  }
  return params;
}

}  // namespace

Result<std::string> multipartBoundary(std::string_view contentType) {
  std::string type;
  auto params = EQO_TRY(headerParams(contentType, type));
  if (!type.starts_with("multipart/")) return failf("not a multipart body");
  auto it = params.find("boundary");
  if (it == params.end() || it->second.empty() || it->second.size() > kBoundaryLimit) {
    return failf("no multipart boundary");
  }
  return it->second;
}

Result<PartHeader> parseContentDisposition(std::string_view value) {
  std::string type;
  auto params = EQO_TRY(headerParams(value, type));
  if (type != "form-data") return failf("part is not form-data");
  PartHeader header;
  if (auto it = params.find("name"); it != params.end()) header.name = it->second;
  // filename stays unset when the parameter is absent, so `filename=""` can still be told from no
  // filename at all.
  if (auto it = params.find("filename"); it != params.end()) header.filename = it->second;
  return header;
}

MultipartParser::MultipartParser(std::string_view boundary, PartSink sink)
    : delimiter_("\r\n--" + std::string(boundary)), sink_(std::move(sink)) {
  // The first delimiter may open the body without a preceding line break.
  buffer_ = "\r\n";
}

std::string_view MultipartParser::rest() const {
  return std::string_view(buffer_).substr(pos_);
}

Result<> MultipartParser::feed(std::string_view bytes) {
  if (failed_) return failf("multipart: parse already failed");
  // Only the unparsed tail (shorter than a delimiter or a header block) is
  // moved: parsing costs the same however the body is cut into pieces.
  buffer_.erase(0, pos_);
  pos_ = 0;
  buffer_.append(bytes);
  for (bool progressed = true; progressed;) {
    progressed = false;
    if (auto stepped = step(progressed); !stepped) {
      failed_ = true;
      return stepped;
    }
  }
  return {};
}

Result<> MultipartParser::finish() {
  if (failed_) return failf("multipart: parse already failed");
  if (state_ != State::Epilogue) return failf("multipart: body ended before the closing boundary");
  return {};
}

Result<> MultipartParser::step(bool& progressed) {
  switch (state_) {
    case State::Preamble:
      return stepPreamble(progressed);
    case State::AfterDelimiter:
      return stepAfterDelimiter(progressed);
    case State::Headers:
      return stepHeaders(progressed);
    case State::Content:
      return stepContent(progressed);
    case State::Epilogue:
      pos_ = buffer_.size();
      return {};
  }
  return {};
}

Result<> MultipartParser::stepPreamble(bool& progressed) {
  std::string_view pending = rest();
  std::size_t at = pending.find(delimiter_);
  if (at == std::string_view::npos) {
    // Keep only what could still begin a delimiter.
    if (pending.size() >= delimiter_.size()) pos_ += pending.size() - delimiter_.size() + 1;
    return {};
  }
  pos_ += at + delimiter_.size();
  state_ = State::AfterDelimiter;
  progressed = true;
  return {};
}

Result<> MultipartParser::stepAfterDelimiter(bool& progressed) {
  std::string_view pending = rest();
  if (pending.size() < 2) return {};
  if (pending.starts_with("--")) {
    state_ = State::Epilogue;
    pos_ = buffer_.size();
    progressed = true;
    return {};
  }
  // Transport padding (blanks) may follow a delimiter before its line break.
  std::size_t eol = pending.find("\r\n");
  if (eol == std::string_view::npos) {
    if (pending.ends_with('\r')) pending.remove_suffix(1);
    if (pending.find_first_not_of(" \t") != std::string_view::npos) {
      return failf("multipart: junk after a boundary");
    }
    if (pending.size() > kHeaderLimit) return failf("multipart: junk after a boundary");
    return {};
  }
  if (pending.find_first_not_of(" \t") < eol) return failf("multipart: junk after a boundary");
  pos_ += eol + 2;
  state_ = State::Headers;
  progressed = true;
  return {};
}

Result<> MultipartParser::stepHeaders(bool& progressed) {
  std::string_view pending = rest();
  bool none = pending.starts_with("\r\n");
  // A header block longer than the limit is refused, so only that much is
  // ever searched.
  std::size_t end = pending.substr(0, kHeaderLimit + 4).find("\r\n\r\n");
  if (end == std::string_view::npos && !none) {
    if (pending.size() > kHeaderLimit) return failf("multipart: part headers too long");
    return {};
  }
  std::string_view block = none ? std::string_view() : pending.substr(0, end);
  if (block.size() > kHeaderLimit) return failf("multipart: part headers too long");
  PartHeader header;
  bool disposition = false;
  while (!block.empty()) {
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return failf("multipart: bad part header");
    std::string key = lowerCase(trimSpace(line.substr(0, colon)));
    std::string_view value = trimSpace(line.substr(colon + 1));
    if (key == "content-disposition") {
      auto parsed = EQO_TRY(parseContentDisposition(value));
      header.name = std::move(parsed.name);
      header.filename = std::move(parsed.filename);
      disposition = true;
    } else if (key == "content-type") {
      header.contentType = std::string(value);
    }
  }
  if (!disposition) return failf("multipart: part without Content-Disposition");
  pos_ += none ? 2 : end + 4;
  EQO_CHECK(sink_.begin(header));
  state_ = State::Content;
  progressed = true;
  return {};
}

Result<> MultipartParser::stepContent(bool& progressed) {
  std::string_view pending = rest();
  std::size_t at = pending.find(delimiter_);
  if (at == std::string_view::npos) {
    // Hand over everything that cannot be the start of a delimiter.
    if (pending.size() >= delimiter_.size()) {
      std::size_t safe = pending.size() - delimiter_.size() + 1;
      EQO_CHECK(sink_.data(pending.substr(0, safe)));
      pos_ += safe;
    }
    return {};
  }
  if (at > 0) EQO_CHECK(sink_.data(pending.substr(0, at)));
  EQO_CHECK(sink_.end());
  pos_ += at + delimiter_.size();
  state_ = State::AfterDelimiter;
  progressed = true;
  return {};
}

}  // namespace eqo::gateway::api
