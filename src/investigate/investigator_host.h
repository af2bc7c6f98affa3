// The port through which relay discovery and the contact cache reach the one investigation
// object: the desktop program gives its investigation window's (creating the window hidden
// when it does not exist); tests and the command-line front end keep their own.
#pragma once

#include <memory>

namespace tattlo {

class Investigation;

class InvestigatorHost {
 public:
  virtual ~InvestigatorHost() = default;
  // The investigation object, created (not shown) when there is none.
  virtual Investigation& Investigator() = 0;
};

}  // namespace tattlo
