#pragma once

namespace eqo::cli {

// The program: builds the shared objects and the command tree, runs the
// command named by argv under a context that SIGINT and SIGTERM cancel, and
// returns the exit status.
int runMain(int argc, char** argv);

}  // namespace eqo::cli
