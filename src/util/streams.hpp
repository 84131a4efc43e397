#pragma once

#include <iostream>

namespace eqo {

// The standard streams a command works with, and whether each is a terminal.
struct Streams {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool inIsTerminal = false;
  bool outIsTerminal = false;
  bool errIsTerminal = false;
};

}  // namespace eqo
