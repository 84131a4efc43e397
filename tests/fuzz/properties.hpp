#pragma once

#include <optional>
#include <string>
#include <string_view>

// The properties the fuzz drivers check, shared by the drivers and by the
// suite's replay of their corpus. Each returns a description of the fault it
// found in `data`, or nullopt; crashes, hangs and undefined behaviour are the
// sanitizers' to report.
namespace eqo::fuzz {

// The streaming multipart parser gives the same parts and the same verdict
// for a body fed whole and fed in small pieces.
std::optional<std::string> multipartProperty(std::string_view data);

// Settings survive their own save: any document the settings reader takes,
// and any keys and values built from `data`, are written by the YAML writer
// (or refused for a reason it states) and read back the same by both
// readers (libyaml's events for config.yaml, yaml-cpp for features.yaml).
std::optional<std::string> yamlRoundTripProperty(std::string_view data);

// Times, durations and JSON numbers, each line of `data` read by every
// parser: what is read is written and read back the same, and integers are
// taken only when their type holds them.
std::optional<std::string> numbersProperty(std::string_view data);

}  // namespace eqo::fuzz
