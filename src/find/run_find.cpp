/*
 * Runs the chosen searches in parallel, one thread per account, and merges their answers into one
 * report. The plan is built first, on the calling thread, as a list of handles with bound search
 * functions. Each thread then runs its task under its own time limit and adds hits and status to
 * the shared report under a mutex. Once all threads have joined, repeated issues are dropped and
 * the hits are sorted.
 */
#include "find/run_find.hpp"

#include <algorithm>
#include <exception>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

namespace eqo::find {
namespace {

using SourceFn = std::function<SourceResult(const ContextPtr&)>;

struct Task {
  std::string handle;
  SourceFn run;
};

bool chosen(const std::vector<std::string>& sources, std::string_view name) {
  return sources.empty() || std::ranges::find(sources, name) != sources.end();
}

// The tasks refer to the caller's accounts and options, which must therefore outlive them; runFind
// joins its threads before it returns. Each handle is copied, because the loop variable is gone by
// the time the task runs.
std::vector<Task> plan(const ContextPtr& context, contacts::Accounts& accounts,
                       const FindOptions& options) {
  const Search& search = options.search;
  const provider::Endpoints& endpoints = options.endpoints;
  std::vector<Task> tasks;
  if (chosen(options.sources, "whatsapp")) {
    for (const auto& handle : accounts.identityHandles("whatsapp")) {
      tasks.push_back({handle, [&, handle](const ContextPtr& limited) {
                         return searchWhatsApp(limited, accounts, handle, search);
                       }});
    }
  }
  if (chosen(options.sources, "gmail")) {
    for (const auto& handle : accounts.oauthHandles(context, "google")) {
      tasks.push_back({handle, [&, handle](const ContextPtr& limited) {
                         return searchGmail(limited, accounts, endpoints, handle, search);
                       }});
    }
  }
  if (chosen(options.sources, "teams")) {
    for (const auto& handle : accounts.oauthHandles(context, "ms")) {
      tasks.push_back({handle, [&, handle](const ContextPtr& limited) {
                         return searchTeams(limited, accounts, endpoints, handle, search);
                       }});
    }
  }
  if (chosen(options.sources, "github")) {
    for (const auto& handle : accounts.identityHandles("github")) {
      tasks.push_back({handle, [&, handle](const ContextPtr& limited) {
                         return searchGitHub(limited, accounts, handle, search);
                       }});
    }
  }
  return tasks;
}

// Keeps the first hit of every GitHub issue found through several accounts.
void dropRepeatedIssues(std::vector<Hit>& hits) {
  std::set<std::string> seen;
  // insert reports false in its second member for a reference already seen, and that hit is
  // erased. Hits from other sources are never compared.
  std::erase_if(
      hits, [&](const Hit& hit) { return hit.source == "github" && !seen.insert(hit.ref).second; });
}

}  // namespace

FindReport runFind(const ContextPtr& context, contacts::Accounts& accounts,
                   const FindOptions& options) {
  FindReport report{.query = options.search.query, .from = options.search.person};
  // Declared outside the block below, so that the mutex and the report outlive the threads using
  // them.
  std::mutex lock;
  {
    std::vector<std::jthread> running;
    for (Task& task : plan(context, accounts, options)) {
      if (options.progress != nullptr) options.progress->started(task.handle);
      running.emplace_back([&, task = std::move(task)] {
        // The limit starts counting inside the thread, so each account gets its full time however
        // many were started before it.
        auto limited = Context::withTimeout(
            context, std::chrono::duration_cast<Context::Clock::duration>(options.accountLimit));
        SourceResult result;
        try {
          result = task.run(limited);
        } catch (const std::exception& e) {
          // An exception leaving a thread's function would end the whole program, so it becomes
          // this account's status instead.
          result.status = std::string("error: ") + e.what();
        }
        {
          // The lock covers only the merge; the searches themselves run side by side.
          std::lock_guard guard(lock);
          std::ranges::move(result.hits, std::back_inserter(report.hits));
          report.sources[task.handle] = std::move(result.status);
        }
        if (options.progress != nullptr) options.progress->finished(task.handle);
      });
    }
  }
  // Hits arrive in the order the accounts finish, so for an issue found twice the account that
  // finished first keeps it.
  dropRepeatedIssues(report.hits);
  // Compares instants, not written clock times, so hits with different offsets order correctly.
  // Hits of unknown time hold the smallest instant and come last.
  std::ranges::stable_sort(report.hits, std::ranges::greater{},
                           [](const Hit& hit) { return hit.when.at; });
  return report;
}

Json toJson(const FindReport& report) {
  Json out{{"query", report.query}};
  if (report.from) out["from"] = contacts::toJson(*report.from);
  Json hits = Json::array();
  for (const auto& hit : report.hits) hits.push_back(toJson(hit));
  out["hits"] = std::move(hits);
  Json sources = Json::object();
  for (const auto& [handle, status] : report.sources) sources[handle] = status;
  out["sources"] = std::move(sources);
  return out;
}

}  // namespace eqo::find
