#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo {

// Reads `fd` line by line and hands each line (without its newline) to
// `onLine` until the input ends, `onLine` returns false or the context is
// done — whichever comes first. It never blocks past the context: a reader
// on a terminal or a pipe that stays silent lets go as soon as the context
// ends. Lines longer than `maxLine` bytes are skipped whole. A final line
// without a newline is handed on at the end of the input. Fails only when
// reading fails.
Result<> readLines(const ContextPtr& context, int fd, std::size_t maxLine,
                   const std::function<bool(std::string_view line)>& onLine);

}  // namespace eqo
