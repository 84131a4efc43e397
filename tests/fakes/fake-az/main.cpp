// A scripted stand-in for az (fixture: FAKE_AZ_FIXTURE; see
// ../common/scripted_tool.hpp).
#include "../common/scripted_tool.hpp"

int main(int argc, char** argv) {
  fake::runScripted("az", "FAKE_AZ_FIXTURE", argc, argv);
}
