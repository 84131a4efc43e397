#include "wacli/doctor.hpp"

#include <cstdint>
#include <string>

#include "util/json_integer.hpp"
#include "util/json_member.hpp"
#include "wacli/envelope.hpp"
#include "wacli/record_members.hpp"

namespace eqo::wacli {

using nlohmann::json;

std::optional<Doctor> decodeDoctor(std::string_view out) {
  auto data = readData(out);
  if (!data) return std::nullopt;
  try {
    Doctor doctor;
    doctor.authenticated = memberOr<bool>(*data, "authenticated");
    memberOr<std::string>(*data, "linked_jid");  // shown nowhere: must be text
    json store = memberOr<json>(*data, "store", json::object());
    if (!store.is_object()) return std::nullopt;
    clampedMemberOr<std::int64_t>(store, "messages");  // shown nowhere: any number
    doctor.lastSync = timeMember(store, "last_sync_at");
    doctor.lastActivity = timeMember(store, "last_activity_at");
    return doctor;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

StoreLock decodeStoreLock(std::string_view out) {
  auto data = readData(out);
  if (!data) return {};
  auto held = data->find("lock_held");
  if (held == data->end() || !held->is_boolean() || !held->get<bool>()) return {};
  auto pid = data->find("lock_owner_pid");
  return StoreLock{
      .held = true,
      .ownerPid = pid != data->end() && pid->is_number_integer() ? pid->get<int>() : 0};
}

}  // namespace eqo::wacli
