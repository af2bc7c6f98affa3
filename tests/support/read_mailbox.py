#!/usr/bin/python3
"""The reference reader for the mailbox sources' tests: Python's mailbox module.

    read_mailbox.py mbox PATH      the messages of mailbox.mbox, in its order
    read_mailbox.py maildir PATH   the messages of mailbox.Maildir that are regular files,
                                   new/ first, then cur/, each by file name

Writes each message as a line "<length> <name>\\n", its bytes and "\\n"; the name is the
message's number for an mbox and "new/NAME" or "cur/NAME" for a Maildir.

Two steps are the sources' own and are done here too, so that the bytes compare:
- mailbox.mbox hands out the stored bytes; the ">From " quoting is undone here as mboxrd
  readers do (a line of '>'s before "From " loses one).
- mailbox.mbox knows an empty line only as os.linesep, so in a file with CR LF line ends it
  keeps the empty line before the next "From " line in the message; it is taken off here.
Python's Maildir also lists links and special files (and would wait forever reading a FIFO)
and dot files, which Maildir readers leave alone (a server's own files); only regular files
not named with a leading dot are read.
"""

import mailbox
import os
import re
import stat
import sys


def emit(name, data):
    sys.stdout.buffer.write(b"%d %s\n" % (len(data), name.encode()) + data + b"\n")


def read_mbox(path):
    box = mailbox.mbox(path, create=False)
    for number, key in enumerate(box.iterkeys(), 1):
        data = box.get_bytes(key)
        if data.endswith(b"\r\n\r\n"):
            data = data[:-2]
        emit(str(number), re.sub(rb"(?m)^>(>*From )", rb"\1", data))


def read_maildir(path):
    box = mailbox.Maildir(path, factory=None, create=False)
    places = []
    for key in box.iterkeys():
        place = box._lookup(key)  # "new/NAME" or "cur/NAME:2,S"
        folder, name = place.split("/", 1)
        if stat.S_ISREG(os.lstat(os.path.join(path, place)).st_mode) and name[0] != ".":
            places.append((folder != "new", name, place, key))
    for _, _, place, key in sorted(places):
        emit(place, box.get_bytes(key))


if __name__ == "__main__":
    {"mbox": read_mbox, "maildir": read_maildir}[sys.argv[1]](sys.argv[2])
