// The copy of the reported message: the reporter's addresses masked on request.
#include "report/message_copy.h"

#include <utility>
#include <vector>

#include "report/address_mask.h"

namespace tattlo {

MessageCopy CopyForReport(const ReportRequest& request, const ReportOptions& options,
                          const std::string& from_address) {
  if (!options.mask_own_addresses || request.Forwarding()) return {request.message, false};
  std::vector<std::string> own = options.own_addresses;
  own.push_back(from_address);
  MaskedCopy copy = MaskOwnAddresses(*request.message, own);
  if (!copy.masked) return {request.message, false};
  return {std::make_shared<const std::string>(std::move(copy.text)), true};
}

}  // namespace tattlo
