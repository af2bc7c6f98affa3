// Where a bulk run takes its messages from: a folder of message files, a Maildir, an mbox
// file or a folder of an IMAP account. A source lists its messages, hands out one message's
// bytes at a time, and is told what became of it; the run decides everything else (the
// lookup, the report, the history, the set-aside copy).
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace tattlo {

// One message handed out by a source, held by this run until the source is told what
// became of it (or the source is destroyed: then it stays where it is, untouched).
struct SourceMessage {
  // For the texts: "spam42.eml", "UID 417", "message 12".
  std::string name;
  // The same message in the same place gives the same key in every run, and no other message
  // of any source gives it: the history's file key, by which a run that ended is known again.
  std::string key;
  // The message as its sender wrote it: for an mbox without its "From " line and with the
  // ">From " quoting undone; for the others the bytes as stored.
  std::shared_ptr<const std::string> bytes;
};

enum class TakeResult {
  kMessage,  // a message is in hand
  kSkipped,  // an entry that is no message (a link, a special file, ...): `why` says what;
             // left as it is, named in the counts, not handed out again in this run
  kEnd,      // every message has been handed out (or is held by another run)
  kError,    // the source cannot be read any more: `why` says why; the run stops
};

// What became of the message in hand.
enum class MessageFate {
  kReported,  // the report went (accepted, or handed over): folder of files: the file is
              // deleted; Maildir and IMAP: moved to the folder of reported messages; mbox:
              // nothing (the history knows it)
  kKept,      // set aside in the unprocessable-spam folder: folder of files: deleted;
              // IMAP: stays, flagged $TattloKept; Maildir, mbox: stays, and later runs pass
              // it over
  kLeft,      // not dealt with (the report failed, a registry's limit, a stop): stays as it
              // is, untouched, and a later run takes it again
  kSkipped,   // read, and found to be no message to report (empty, too large, no header
              // block): stays as it is, named in the counts
};

// The end of a run: what the source still holds.
struct SourceLeft {
  size_t left = 0;   // messages this run did not deal with
  size_t taken = 0;  // messages another run held when this one ended
};

class MessageSource {
 public:
  virtual ~MessageSource() = default;

  // The source for the texts: "/home/a/spam/", "maildir:/home/a/Maildir/.Junk",
  // "imaps://a@example.org/Junk".
  virtual std::string Name() const = 0;
  // Opens the source (a connection, a listing) and gives the number of messages it holds
  // now. Raises TattloError with a sentence for the user when it cannot be opened.
  virtual size_t Open() = 0;
  // Takes the next message not yet handed out in this run and not held by another run.
  virtual TakeResult Take(SourceMessage& message, std::string& why) = 0;
  // What became of the message in hand; after this it is no longer held. Returns an empty
  // text, or a line for the info area when the source could not do all the fate asks
  // ("UID 417: reported, but not moved to Junk/Reported: ..."). Never raises.
  virtual std::string Done(MessageFate fate) = 0;
  // What the source still holds, counted when a run ends or stops (the message in hand, if
  // any, is among `left`).
  virtual SourceLeft CountLeft() = 0;

  // Messages reported in this run that could not be moved aside (or flagged) as the source
  // moves reported messages: they stay where they were. Not counted: a folder that is
  // read-only, or a server that moves nothing, which the source says.
  virtual size_t NotMoved() const { return 0; }
  // Messages of an earlier run that this run passed over without handing them out (an
  // mbox's messages reported or kept before): "passed over 12 reported before".
  virtual size_t PassedOver() const { return 0; }
  // The run kept a message at this path: a source whose folder holds the path passes it
  // over (a run on the unprocessable-spam folder itself does not take up what it keeps).
  virtual void KeptAt(const std::string& /*path*/) {}
  // True when a message the history holds as reported by a run that ended is passed over
  // where it is (an mbox, which is never rewritten), rather than handed to Done(kReported).
  virtual bool ReadOnly() const { return false; }
  // True when a report of the same text, from any run or place, means this message was
  // reported: a mailbox's message is the one message the user received, whatever folder,
  // UIDVALIDITY or path it is reached by now. A folder of files says false: a copy of a
  // file may be reported again on purpose.
  virtual bool KnownByText() const { return true; }
  // Ends the source's use: a connection closed, claims released; the message in hand stays
  // as it is.
  virtual void Close() {}
};

}  // namespace tattlo
