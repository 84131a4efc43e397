#include "identity/gh_hosts.hpp"

#include <fstream>
#include <iterator>

#include "config/yaml_tree.hpp"
#include "util/trim.hpp"

namespace eqo::identity {
namespace {

// hosts.yml holds a few lines per host; anything larger is not gh's.
constexpr std::size_t kMaxHostsFile = 256 * 1024;

std::optional<std::string> readBounded(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(kMaxHostsFile + 1);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxHostsFile) return std::nullopt;
  return text;
}

}  // namespace

std::string ghConfigDir(const Environment& env) {
  if (auto dir = env.value("GH_CONFIG_DIR"); !dir.empty()) return dir;
  if (auto xdg = env.value("XDG_CONFIG_HOME"); !xdg.empty()) return xdg + "/gh";
  if (auto home = env.value("HOME"); !home.empty()) return home + "/.config/gh";
  return "";
}

std::string singleGitHubLogin(const std::string& configDir) {
  if (configDir.empty()) return "";
  auto text = readBounded(configDir + "/hosts.yml");
  if (!text) return "";
  auto tree = config::parseYaml(*text);
  if (!tree || !tree->isMap()) return "";
  const config::YamlTree* host = tree->find("github.com");
  if (host == nullptr || !host->isMap()) return "";
  const config::YamlTree* user = host->find("user");
  if (user == nullptr || !user->isScalar()) return "";
  return std::string(trimSpace(user->text));
}

}  // namespace eqo::identity
