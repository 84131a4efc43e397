#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "transfer/shell.hpp"
#include "util/clock.hpp"

namespace eqo::transfer {

// One side of a profile move and how its programs are named in shell texts:
// already quoted or bare words, found on that side.
struct ProfileSide {
  Side side;
  std::string eqo;
  std::string wacli = "wacli";
  std::string gh = "gh";
};

// One row of `identity list --json`.
struct IdentityRow {
  std::string handle;
  std::string kind;
  std::string label;
  std::string account;
  std::string login;
};

// Reads `identity list --json`; member names match in any letter case.
Result<std::vector<IdentityRow>> parseIdentityRows(std::string_view text);

// The rows asked for: every row for the single entry "all", otherwise one
// per entry in the order asked ("no profile <h> on the source (see eqo
// identity list)").
Result<std::vector<IdentityRow>> pickProfiles(const std::vector<IdentityRow>& rows,
                                              const std::vector<std::string>& wanted);

// Moves tool-owned identities from one side to the other: a GitHub login is
// copied from gh to gh, a WhatsApp account's wacli store is moved and the
// source retired. Progress lines go to `out`.
class ProfileMover {
 public:
  ProfileMover(Shell& shell, std::ostream& out, const Clock& clock)
      : shell_(shell), out_(out), clock_(clock) {}

  Result<> transfer(const ContextPtr& context, const ProfileSide& source,
                    const ProfileSide& destination, const std::vector<std::string>& wanted);

  Result<> copyGitHub(const ContextPtr& context, const ProfileSide& source,
                      const ProfileSide& destination, const IdentityRow& row);
  Result<> moveWhatsApp(const ContextPtr& context, const ProfileSide& source,
                        const ProfileSide& destination, const IdentityRow& row);

 private:
  // What a WhatsApp move has made on the destination so far.
  struct DestinationCopy {
    const ProfileSide& side;
    std::string account;  // created there
    std::string label;
    std::string staging = {};  // where the store is received first
    std::string store = {};    // the store put in place, once it is
    bool bound = false;        // the label may be bound to it there
  };
  // Takes the copy back off the destination and fails with `why`: a move
  // that did not finish leaves nothing behind there.
  Result<> discard(const ContextPtr& context, const DestinationCopy& copy, const std::string& why);

  Result<std::string> storeDirOf(const ContextPtr& context, const ProfileSide& side,
                                 const std::string& account);
  std::string movedAsideName(const std::string& storeDir) const;

  Shell& shell_;
  std::ostream& out_;
  const Clock& clock_;
};

}  // namespace eqo::transfer
