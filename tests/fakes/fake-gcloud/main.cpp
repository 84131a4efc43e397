// A scripted stand-in for gcloud (fixture: FAKE_GCLOUD_FIXTURE; see
// ../common/scripted_tool.hpp).
#include "../common/scripted_tool.hpp"

int main(int argc, char** argv) {
  fake::runScripted("gcloud", "FAKE_GCLOUD_FIXTURE", argc, argv);
}
