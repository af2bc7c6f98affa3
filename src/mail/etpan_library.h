// libetpan, the IMAP protocol reader, loaded when an IMAP connection is first made: it and
// the libraries it links (GnuTLS, Berkeley DB, Cyrus SASL) would cost every start of
// tattlo-cli several milliseconds, and only a mailbox run or listing needs them.
#pragma once

#include <libetpan/mailimap.h>
#include <libetpan/mailimap_extension.h>
#include <libetpan/mailstream.h>
#include <libetpan/uidplus.h>

namespace tattlo {

// The library's file, by its ABI version.
inline constexpr char kEtpanLibrary[] = "libetpan.so.20";

// Every function of the library the IMAP client calls, by its own name.
#define TATTLO_ETPAN_FUNCTIONS(X)                                                             \
  X(mailimap_capability) X(mailimap_capability_data_free) X(mailimap_connect)                \
  X(mailimap_create) X(mailimap_custom_command) X(mailimap_examine)                           \
  X(mailimap_fetch_att_new_body_peek_section) X(mailimap_fetch_att_new_flags)                 \
  X(mailimap_fetch_att_new_rfc822_size) X(mailimap_fetch_att_new_uid)                         \
  X(mailimap_fetch_list_free) X(mailimap_fetch_type_free)                                     \
  X(mailimap_fetch_type_new_fetch_att_list_add)                                               \
  X(mailimap_fetch_type_new_fetch_att_list_empty) X(mailimap_flag_list_add)                   \
  X(mailimap_flag_list_new_empty) X(mailimap_flag_new_deleted)                                \
  X(mailimap_flag_new_flag_keyword) X(mailimap_free) X(mailimap_list)                         \
  X(mailimap_list_result_free) X(mailimap_login) X(mailimap_logout)                           \
  X(mailimap_mailbox_data_status_free) X(mailimap_new) X(mailimap_noop)                       \
  X(mailimap_search_key_free) X(mailimap_search_key_multiple_add) X(mailimap_search_key_new)  \
  X(mailimap_search_key_new_multiple_empty) X(mailimap_search_key_new_unkeyword)              \
  X(mailimap_search_result_free) X(mailimap_section_new) X(mailimap_select)                   \
  X(mailimap_set_add_single) X(mailimap_set_free) X(mailimap_set_new_empty)                   \
  X(mailimap_set_new_single) X(mailimap_starttls) X(mailimap_status)                          \
  X(mailimap_status_att_list_add) X(mailimap_status_att_list_free)                            \
  X(mailimap_status_att_list_new_empty) X(mailimap_store_att_flags_free)                      \
  X(mailimap_store_att_flags_new_add_flags_silent) X(mailimap_uid_copy)                       \
  X(mailimap_uid_expunge) X(mailimap_uid_fetch) X(mailimap_uid_move) X(mailimap_uid_search)   \
  X(mailimap_uid_store) X(mailstream_close) X(mailstream_low_free) X(mailstream_low_new)      \
  X(mailstream_new)

struct EtpanLibrary {
#define TATTLO_ETPAN_POINTER(name) decltype(&::name) name = nullptr;
  TATTLO_ETPAN_FUNCTIONS(TATTLO_ETPAN_POINTER)
#undef TATTLO_ETPAN_POINTER
};

// The library, loaded once per process (threads at once load it once). Raises EImapError,
// saying which library is missing, when it or one of its functions cannot be loaded.
const EtpanLibrary& Etpan();

}  // namespace tattlo
