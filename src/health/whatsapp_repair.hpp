#pragma once

#include <string>
#include <string_view>

#include "identity/model.hpp"
#include "identity/whatsapp.hpp"
#include "proc/runner.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace eqo::health {

// The pairing child could not be started; any other failure of a re-pair
// means the pairing itself did not complete.
inline constexpr Sentinel kErrPairingNotStarted{"pairing not started"};

// What a WhatsApp re-pair shows while it runs. The repair goes on after
// every one of these.
class RepairObserver {
 public:
  virtual ~RepairObserver() = default;
  // The logout before the pairing failed; `output` is its trimmed output or
  // the error.
  virtual void logoutFailed(const std::string& output) = 0;
  // The pairing child's standard output, as it arrives.
  virtual void pairingOutput(std::string_view chunk) = 0;
  // A line of the pairing child's standard error that is not an event.
  virtual void pairingMessage(const std::string& line) = 0;
  virtual void pairingCode(const std::string& code) = 0;
  virtual void codeDelivered() = 0;
  // The code could not be sent; `problem` is the trimmed output or the error.
  virtual void deliveryFailed(const std::string& problem) = 0;
};

// One WhatsApp handle to re-pair, and the handle that sends it the code.
struct WhatsAppRepairRequest {
  std::string label;
  std::string phone;  // digits; empty: the number currently linked
  std::string via;    // the delivering handle, with or without "whatsapp:"
};

struct WhatsAppRepairPlan {
  std::string label;
  identity::RepairPlan pairing;
  std::string deliveryLabel;
  // The delivery with "<code>" for the message, for showing.
  identity::Plan delivery;
};

// Re-links a wacli device by phone-number pairing: logs the account out,
// runs the pairing (at most 10 minutes) and sends each pairing code it
// prints through another WhatsApp handle.
class WhatsAppRepair {
 public:
  WhatsAppRepair(identity::WhatsApp& adapter, proc::Runner& runner)
      : adapter_(adapter), runner_(runner) {}

  // What the re-pair will run; fails when the handle cannot be re-paired or
  // the delivering handle cannot send ("delivery handle <via>: …").
  Result<WhatsAppRepairPlan> plan(const ContextPtr& context, const WhatsAppRepairRequest& request);
  // Runs the plan, showing its course to `observer`. A failed logout or
  // delivery is only reported; the pairing child's failure is the result,
  // marked kErrPairingNotStarted when it never started.
  Result<> perform(const ContextPtr& context, const WhatsAppRepairPlan& plan,
                   RepairObserver& observer);

 private:
  identity::WhatsApp& adapter_;
  proc::Runner& runner_;
};

}  // namespace eqo::health
