// The copy of the reported message: the reporter's addresses masked on request.
#include "report/message_copy.h"

#include <utility>
#include <vector>

#include "report/address_mask.h"

namespace tattlo {

// Copies the OwnAddresses and appends `from_address` last; no duplicates are removed, so a sender
// already listed among them appears twice.
std::vector<std::string> MaskedAddresses(const ReportOptions& options,
                                         const std::string& from_address) {
  if (!options.mask_own_addresses) return {};
  std::vector<std::string> own = options.own_addresses;
  own.push_back(from_address);
  return own;
}

MessageCopy CopyForReport(const ReportRequest& request, const ReportOptions& options,
                          const std::string& from_address) {
  // Masking off, or a forward: the request's shared message is handed on as it is, and nothing is
  // copied.
  if (!options.mask_own_addresses || request.Forwarding()) return {request.message, false};
  MaskedCopy copy = MaskOwnAddresses(*request.message, MaskedAddresses(options, from_address));
  // Nothing matched, so the masked text is dropped and the original pointer is kept.
  if (!copy.masked) return {request.message, false};
  return {std::make_shared<const std::string>(std::move(copy.text)), true};
}

}  // namespace tattlo
