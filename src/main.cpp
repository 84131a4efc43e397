#include "cli/core/entry.hpp"

int main(int argc, char** argv) {
  return eqo::cli::runMain(argc, argv);
}
