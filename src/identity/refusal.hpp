#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eqo::identity {

// Verb → why running it through eqo would change state every caller of the
// tool shares.
using RefusalTable = std::vector<std::pair<std::string, std::string>>;

const RefusalTable& ghRefusals();
const RefusalTable& wacliRefusals();

// The words after word 0 that do not start with '-'. Flag values stay in,
// so a verb cannot hide behind a flag that takes it as its value.
std::vector<std::string> nonFlagWords(const std::vector<std::string>& words);

// The reason of the first table verb that follows `group` anywhere later in
// the non-flag words; none when no such verb follows.
std::optional<std::string> findMutationVerb(const std::vector<std::string>& words,
                                            std::string_view group, const RefusalTable& table);

// The text after the last '/'.
std::string baseName(std::string_view path);

}  // namespace eqo::identity
