/*
 * Opens a sealed bundle from a file or standard input, applies it to the credential store, config
 * and contacts, and reports the outcome. Input is gathered first: the bundle, and a passphrase
 * that comes either from readPassphrase or from the first line of the bundle input. The config is
 * then loaded, changed and saved under one update lock, and the report is written last. The sealed
 * bytes are handled as a view into the input buffer, which therefore has to stay unchanged until
 * the bundle is open.
 */
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <fmt/format.h>

#include "cli/core/command_error.hpp"
#include "cli/transfer/transfer_commands.hpp"
#include "config/update_lock.hpp"
#include "crypto/secret.hpp"
#include "transfer/merge.hpp"
#include "transfer/seal.hpp"
#include "util/files.hpp"
#include "util/json_output.hpp"
#include "util/local_time.hpp"

namespace eqo::cli {
namespace {

Result<std::string> readAll(std::istream& in) {
  // Unformatted reading keeps blanks and newlines, which the sealed bytes may contain and the
  // passphrase line needs as its end. Empty input gives an empty string.
  std::string data{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return failf("read standard input: input/output error");
  return data;
}

// Called before runImport turns refusals into a failure, so the refused items are named before
// their count is reported.
void printReport(std::ostream& out, const transfer::Bundle& bundle,
                 const transfer::Report& report) {
  out << fmt::format("from {} ({})\n", bundle.fromHost, localMinutes(bundle.created));
  for (const auto& entry : report.imported) out << "  imported  " << entry << "\n";
  for (const auto& entry : report.unchanged) out << "  unchanged " << entry << "\n";
  for (const auto& entry : report.refused) out << "  REFUSED   " << entry << "\n";
  for (const auto& note : report.notes) out << "  note: " << note << "\n";
  out << "next: eqo accounts --check\n";
}

}  // namespace

Result<> runImport(const ContextPtr& context, const TransferDeps& deps,
                   const ImportOptions& options, const std::vector<std::string>& args) {
  const std::string& source = args.at(0);
  // A named file is read before anything is asked; standard input after the
  // prompt, since it may be the very terminal the passphrase is typed on.
  crypto::Secret data;  // the bundle input may carry a passphrase
  const bool fromStdin = source == "-";
  if (!fromStdin) {
    auto input = readFile(source);
    if (!input) return fail(userErr("{}", input.error().message()));
    data.text() = std::move(*input);
  }

  crypto::Secret passphrase;
  // With --passphrase-stdin nothing is asked, and the passphrase stays empty until it is cut from
  // the input below.
  if (!options.passphraseStdin) {
    auto typed = transfer::readPassphrase(context, deps.env, deps.openTerminal, deps.io.err,
                                          {.prompt = "Bundle passphrase: ", .confirm = false});
    if (!typed) return fail(userErr("{}", typed.error().message()));
    passphrase.text() = std::move(*typed);
  }
  if (fromStdin) {
    auto input = readAll(deps.io.in);
    if (!input) return fail(userErr("{}", input.error().message()));
    data.text() = std::move(*input);
  }

  std::string_view sealed = data.text();
  if (options.passphraseStdin) {
    // Splits at the first newline: `abc\nXYZ` has it at index 3, so the passphrase is `abc` and
    // the sealed part starts at index 4 with `XYZ`. Later newlines stay in the sealed part.
    auto newline = sealed.find('\n');
    if (newline == std::string_view::npos) {
      return fail(userErr("reading passphrase from stdin: unexpected end of input"));
    }
    passphrase.text() = std::string(transfer::dropLineEnd(sealed.substr(0, newline)));
    sealed = sealed.substr(newline + 1);
  }

  auto bundle = transfer::open(sealed, passphrase.text());
  if (!bundle) return fail(userErr("{}", bundle.error().message()));

  // Taken before the load and held until the function returns, so another update under the same
  // lock can't slip in between load and save and be overwritten. The prompt and the decryption
  // come earlier, which keeps others from waiting while someone types.
  auto lock = config::lockForUpdate(context, deps.configPath);
  if (!lock) return fail(netErr("{}", lock.error().message()));
  auto config = loadConfigTolerant(deps.configPath);
  if (!config) return fail(userErr("config: {}", config.error().message()));

  auto applied =
      transfer::apply(context, *bundle, {deps.store, *config, deps.contactsPath}, options.rebind);
  // An error from apply ends the import before the config is written, and no report is printed.
  if (applied.error) return fail(netErr("{}", applied.error->message()));
  if (auto saved = config::save(*config, deps.configPath); !saved) {
    return fail(userErr("config save: {}", saved.error().message()));
  }

  const transfer::Report& report = applied.report;
  if (options.json) {
    deps.io.out << toJSONLine(transfer::toJson(report));
    return {};
  }
  printReport(deps.io.out, *bundle, report);
  // The config is already saved here, so refusals fail the command without undoing the items that
  // were accepted.
  if (!report.refused.empty()) return fail(userErr("{} item(s) refused", report.refused.size()));
  return {};
}

void addImportCommand(CommandTree& tree, const TransferDeps& deps) {
  // Shared by the flags bound below and the callback, which keeps it alive after this function
  // returns.
  auto options = std::make_shared<ImportOptions>();
  CLI::App& command =
      tree.add(tree.root(), "import <file|->",
               "Load a bundle written by eqo export / eqo push. Refuses to switch "
               "a handle to a different account unless --rebind.",
               exactArgs(1), [deps, options](const ContextPtr& context, const Invocation& call) {
                 return runImport(context, deps, *options, call.args);
               });
  command.add_flag("--rebind", options->rebind,
                   "replace handles/config that differ here (e.g. a handle bound to another "
                   "account)");
  command.add_flag("--passphrase-stdin", options->passphraseStdin,
                   "read the passphrase from the first line of stdin (used by eqo push)");
  command.add_flag("--json", options->json, "emit the import report as JSON");
  tree.setExamples(command,
                   "  eqo import logins.eqo\n"
                   "  eqo import - --json < work.eqo\n"
                   "  # accept a handle that now belongs to another account\n"
                   "  eqo import logins.eqo --rebind\n");
}

}  // namespace eqo::cli
