#!/usr/bin/python3
"""Reads a stored message as a mail reader shows it and says where one of the given own
addresses can still be read, one line each ("readable WHERE TEXT", hex of UTF-8); nothing
when none can. Usage: readable_addresses.py FILE ADDRESS...

Python's email package (default policy) reads every part, nested messages too: the decoded
header fields, the file names (RFC 2231 sections joined) and the content of every part
(transfer encoding and charset undone). Each text is then read the ways a person or a
script reads it: %-escapes undone (repeatedly), HTML character references undone, runs of
Base64 letters decoded, quotes and comments around the "@" left out. An own address is
readable when its local part, or a sub-address of it (user+tag), stands before "@" and its
domain, in either IDN form, in any letter case."""
import base64
import binascii
import email
import email.policy
import email.utils
import html
import re
import sys
import urllib.parse

LOCAL = r"A-Za-z0-9._+\-"


def idn_forms(domain):
    forms = {domain.lower()}
    try:
        forms.add(domain.encode("idna").decode("ascii").lower())
    except UnicodeError:
        pass
    try:
        forms.add(domain.encode("ascii").decode("idna").lower())
    except UnicodeError:
        pass
    return forms


def patterns(addresses):
    out = []
    for address in addresses:
        local, domain = address.rsplit("@", 1)
        for form in idn_forms(domain):
            out.append(re.compile(
                r"(?<![%s])%s(\+[%s]*)?@%s(?![A-Za-z0-9_\-])(?!\.[A-Za-z0-9_\-])"
                % (LOCAL, re.escape(local), LOCAL, re.escape(form)), re.IGNORECASE))
    return out


def base64_runs(text):
    for run in re.findall(r"[A-Za-z0-9+/_\-]{8,}", text):
        alt = "-" in run or "_" in run
        data = run + "=" * (-len(run) % 4)
        try:
            raw = base64.urlsafe_b64decode(data) if alt else base64.b64decode(data)
        except (binascii.Error, ValueError):
            continue
        yield raw.decode("utf-8", "replace")


def readings(text, depth=0):
    seen = {text}
    current = text
    for _ in range(3):
        current = urllib.parse.unquote(current)
        seen.add(current)
    for t in list(seen):
        seen.add(html.unescape(html.unescape(t)))
    for t in list(seen):
        seen.add(urllib.parse.unquote(urllib.parse.unquote(t)))
    for t in list(seen):
        seen.add(re.sub(r'"([^"\s]*)"(\([^()]*\))?@', r"\1@", t))
        seen.add(re.sub(r"\([^()]*\)@|@\([^()]*\)", "@", t))
    if depth == 0:
        for t in list(seen):
            for decoded in base64_runs(t):
                seen.update(readings(decoded, 1))
    return seen


def texts(msg):
    for part in msg.walk():
        for name, value in part.items():
            yield "header " + name, str(value)
        for key in ("filename", "name"):
            value = part.get_param(key, header="content-disposition") or part.get_param(key)
            if value:
                value = email.utils.collapse_rfc2231_value(value)
                yield "file name", value
                yield "file name", value.rsplit(".", 1)[0]
        if part.is_multipart():
            continue
        raw = part.get_payload(decode=True) or b""
        yield "content bytes", raw.decode("latin-1")
        yield "content bytes", raw.decode("utf-8", "replace")
        try:
            content = part.get_content()
        except Exception:  # a part the reader cannot decode shows its bytes
            continue
        if isinstance(content, str):
            yield "content", content


def main():
    path, addresses = sys.argv[1], sys.argv[2:]
    checks = patterns(addresses)
    with open(path, "rb") as f:
        msg = email.message_from_binary_file(f, policy=email.policy.default)
    for where, text in texts(msg):
        for reading in readings(text):
            for check in checks:
                found = check.search(reading)
                if found:
                    print("readable", where.replace(" ", "_"),
                          found.group(0).encode("utf-8", "surrogateescape").hex())
                    break


if __name__ == "__main__":
    main()
