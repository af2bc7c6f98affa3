// LookupContacts: the cache in front of the registry search.
#include "contacts/contact_cache.h"
#include "investigate/investigation.h"
#include "text/ip_address.h"
#include "text/text.h"

namespace tattlo {

// One row per address however it was written: the key is the address's canonical form
// (RFC 5952 for IPv6), which the public lookups make.
std::string ContactCache::LookupKey(const std::string& ip, std::uint16_t level,
                                    std::uint16_t template_index) {
  // No relay: nothing to ask about and nothing to count; the caller keeps the message.
  if (Trimmed(ip).empty()) return std::string();
  const bool harder = level >= 2;
  std::string result;
  if (const std::optional<IPListRow> row = FindRowKey(ip)) {
    const std::string& list = harder ? row->EMails2 : row->EMails;
    const std::string& date = harder ? row->LastUpdate2 : row->LastUpdate;
    if (IsFreshList(list, date, clock_.Now().date)) {
      CountReport(ip);
      result = list;
    } else {
      result = LowerCased(investigation_.SearchContacts(ip, level));
      // A search stopped by a registry's limit was not made: nothing is counted or stored,
      // and the row keeps what it had.
      if (investigation_.LastSearchLimited()) return std::string();
      CountReport(ip);
      // Stored also when empty: an empty list is never fresh, so the next lookup searches.
      StoreList(ip, harder, result, 0);
    }
  } else {
    result = LowerCased(investigation_.SearchContacts(ip, level));
    if (investigation_.LastSearchLimited()) return std::string();
    // A lookup nested in the search's network wait may have added the row meanwhile; this
    // lookup then counts as one more report of it.
    if (!result.empty()) StoreList(ip, harder, result, 1);
  }
  AppendStats(ip, template_index);
  return result;
}

}  // namespace tattlo
