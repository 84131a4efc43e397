/*
 * Runs the health checks, prints them as a table or as JSON, and turns the outcome into the
 * command's result. Checks are tallied by their status text, and both output forms carry the same
 * tallies. The report is written before any failure is returned, so a failing run still shows what
 * was found.
 */
#include "cli/health/doctor_command.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "util/json_output.hpp"
#include "util/table.hpp"

namespace eqo::cli {
namespace {

constexpr const char* kDoctorLong =
    "Validate everything eqo needs to work, in one command.\n\n"
    "Read-only: never refreshes a token, never pairs anything, never writes. Exits\n"
    "non-zero if any check FAILED; warnings do not fail the run.";

Json toJson(const health::CheckResult& check) {
  Json j = Json::object();
  j["area"] = check.area;
  j["name"] = check.name;
  j["status"] = check.status;
  j["detail"] = check.detail;
  return j;
}

}  // namespace

Result<> runDoctor(const ContextPtr& context, const DoctorDeps& deps, const DoctorOptions& options,
                   const std::vector<std::string>&) {
  auto checks = health::runChecks(context, deps.checks);
  // Matches the status text exactly. Five checks with one "fail", two "warn" and two of another
  // status print "5 check(s): 1 failure(s), 2 warning(s)"; the other two appear in the total
  // alone.
  auto count = [&checks](const char* status) {
    return std::count_if(checks.begin(), checks.end(), [status](const health::CheckResult& check) {
      return check.status == status;
    });
  };
  const auto failures = count("fail");
  const auto warnings = count("warn");

  if (options.json) {
    Json report = Json::object();
    Json list = Json::array();
    for (const auto& check : checks) list.push_back(toJson(check));
    report["checks"] = std::move(list);
    report["failures"] = failures;
    report["warnings"] = warnings;
    writeJSON(deps.io.out, report);
  } else {
    std::vector<std::vector<std::string>> rows{{"AREA", "CHECK", "STATUS", "DETAIL"}};
    for (const auto& check : checks) {
      rows.push_back({check.area, check.name, check.status, check.detail});
    }
    deps.io.out << renderTable(rows)
                << fmt::format("\n{} check(s): {} failure(s), {} warning(s)\n", checks.size(),
                               failures, warnings);
  }
  // Buffered output may fail only when it is flushed, so the stream is tested after this. The test
  // comes before the failure count, which means a broken output stream is reported in preference
  // to failed checks.
  deps.io.out.flush();
  if (!deps.io.out) return failf("write report: output stream failed");
  // Warnings are left out of this decision, so a run with warnings alone succeeds.
  if (failures > 0) return fail(userErr("{} check(s) failed", failures));
  return {};
}

void addDoctorCommand(CommandTree& tree, DoctorDeps deps) {
  auto options = std::make_shared<DoctorOptions>();
  auto shared = std::make_shared<DoctorDeps>(std::move(deps));
  CLI::App& command =
      tree.add(tree.root(), "doctor",
               "Check config, credential store, OAuth handles, and external identities.", noArgs(),
               [shared, options](const ContextPtr& context, const Invocation& call) {
                 return runDoctor(context, *shared, *options, call.args);
               });
  tree.setLongHelp(command, kDoctorLong);
  command.add_flag("--json", options->json, "emit the report as JSON");
  tree.setExamples(command, "  eqo doctor\n  eqo doctor --json\n");
}

}  // namespace eqo::cli
