// Source names and the sources made from them.
#include "bulk/source_spec.h"

#include "bulk/message_source.h"

namespace tattlo {

}  // namespace tattlo
