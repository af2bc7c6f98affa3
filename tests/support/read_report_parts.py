#!/usr/bin/python3
"""Reads a stored abuse report back with Python's email package (default policy) and prints
its structure, one fact per line, texts as hex of their UTF-8 bytes:
  top TYPE REPORT-TYPE      the message's content type and its report-type parameter (or -)
  part TYPE                 each part of the top-level multipart body, in order
  text HEX                  a text/plain part's text (line ends as LF)
  field NAME HEX            each field of a message/feedback-report part, in order
  message HEX               a message/rfc822 part as its lines stand, LF-ended
  headers HEX               a text/rfc822-headers part's text (line ends as LF)
  defect TEXT               a defect the parser found"""
import email
import email.policy
import sys


def hexed(text):
    if isinstance(text, bytes):
        return text.hex() or "-"
    return text.encode("utf-8", "surrogateescape").hex() or "-"


def main():
    policy = email.policy.default
    with open(sys.argv[1], "rb") as f:
        msg = email.message_from_binary_file(f, policy=policy)
    print("top", msg.get_content_type(), msg.get_param("report-type") or "-")
    unfolded = policy.clone(refold_source="none", max_line_length=0, linesep="\n")
    parts = msg.get_payload() if msg.is_multipart() else []
    for part in parts:
        kind = part.get_content_type()
        print("part", kind)
        if kind == "text/plain":
            print("text", hexed(part.get_content().replace("\r\n", "\n")))
        elif kind == "message/feedback-report":
            payload = part.get_payload()
            fields = payload[0] if isinstance(payload, list) else email.message_from_string(
                payload, policy=policy)
            for name, value in fields.items():
                print("field", name, hexed(str(value)))
        elif kind == "message/rfc822":
            print("message", hexed(part.get_payload(0).as_bytes(policy=unfolded)))
        elif kind == "text/rfc822-headers":
            print("headers", hexed(part.get_payload(decode=True).replace(b"\r\n", b"\n")))
    for part in msg.walk():
        for defect in part.defects:
            print("defect", type(defect).__name__)


if __name__ == "__main__":
    main()
