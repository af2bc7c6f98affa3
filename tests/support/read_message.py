#!/usr/bin/python3
"""Reads one stored message back with Python's email package (default policy) and prints
what a mail program would show, one fact per line, texts as hex of their UTF-8 bytes:
  header NAME HEX           the decoded header value
  address NAME DISPLAY ADDR every mailbox of From, To, Cc, Disposition-Notification-To
  body HEX                  the text (line ends as LF)
  attachment NAME PATH TYPE the decoded attachment bytes, written to PATH; an attached
                            message (message/rfc822) as its lines stand, LF-ended
  defect TEXT               a defect the parser found"""
import email
import email.policy
import email.headerregistry
import sys


def hexed(text):
    return text.encode("utf-8", "surrogateescape").hex()


def main():
    path = sys.argv[1]
    # Disposition-Notification-To holds mailboxes (RFC 8098); read it as mail programs do.
    registry = email.headerregistry.HeaderRegistry()
    registry.map_to_type("disposition-notification-to", email.headerregistry.AddressHeader)
    policy = email.policy.default.clone(header_factory=registry)
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy)
    for name in ("From", "To", "Cc", "Bcc", "Subject", "Date", "X-Mailer", "MIME-Version",
                 "Disposition-Notification-To", "Content-Type"):
        if msg[name] is not None:
            print("header", name, hexed(str(msg[name])))
    for name in ("From", "To", "Cc", "Disposition-Notification-To"):
        if msg[name] is not None:
            for address in msg[name].addresses:
                mailbox = address.username
                if address.domain:
                    mailbox += "@" + address.domain
                print("address", name, hexed(address.display_name) or "-",
                      hexed(mailbox) or "-")
    body = msg.get_body(preferencelist=("plain",))
    if body is not None:
        print("body", hexed(body.get_content().replace("\r\n", "\n")) or "-")
    # An attached message is written back without refolding its headers: as received.
    unfolded = policy.clone(refold_source="none", max_line_length=0, linesep="\n")
    for n, part in enumerate(msg.iter_attachments()):
        out = "%s.part%d" % (path, n)
        with open(out, "wb") as f:
            if part.get_content_type() == "message/rfc822":
                f.write(part.get_payload(0).as_bytes(policy=unfolded))
            else:
                f.write(part.get_payload(decode=True) or b"")
        print("attachment", hexed(part.get_filename() or "") or "-", out, part.get_content_type())
    for part in msg.walk():
        for defect in part.defects:
            print("defect", type(defect).__name__)


if __name__ == "__main__":
    main()
