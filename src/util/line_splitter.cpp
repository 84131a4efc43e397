/*
 * Gathers bytes until a newline arrives or the limit is reached, then hands them on; an unfinished
 * line waits for the next feed or for finish.
 */
#include "util/line_splitter.hpp"

namespace eqo {

void LineSplitter::feed(std::string_view chunk) {
  for (char c : chunk) {
    if (c == '\n') {
      emit();
      continue;
    }
    pending_ += c;
    if (pending_.size() >= maxLine_) emit();
  }
}

void LineSplitter::finish() {
  if (!pending_.empty()) emit();
}

void LineSplitter::emit() {
  std::string line;
  line.swap(pending_);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  onLine_(line);
}

}  // namespace eqo
