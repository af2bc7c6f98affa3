#!/usr/bin/env python3
"""The second IMAP client of the mailbox tests (Python's imaplib): puts messages into a
folder and shows which messages lie in which folder, with their flags and the SHA-256 of
their bytes, so a test sees which moved, which were flagged and that none was lost.

  imap_peek.py HOST PORT USER PASSWORD append FOLDER [--flags FLAGS] FILE...
  imap_peek.py HOST PORT USER PASSWORD show
      one line per message: folder TAB uid TAB flags (space-separated, sorted) TAB sha256
  imap_peek.py HOST PORT USER PASSWORD create FOLDER
  imap_peek.py HOST PORT USER PASSWORD delete FOLDER   (one that is not there: nothing)
  imap_peek.py HOST PORT USER PASSWORD expunge FOLDER UID   (as another client would)

Reading never sets \\Seen (BODY.PEEK[] on an EXAMINEd folder).
"""
import hashlib
import imaplib
import re
import sys


def folders(imap):
    status, lines = imap.list('""', '*')
    assert status == 'OK', lines
    names = []
    for line in lines:
        match = re.match(rb'\((?P<flags>[^)]*)\) (?P<delim>"[^"]*"|NIL) (?P<name>.+)$', line)
        if match is None:
            continue
        if b'\\Noselect' in match.group('flags'):
            continue
        name = match.group('name').decode()
        names.append(name)
    return sorted(names)


def show(imap):
    for folder in folders(imap):
        status, _ = imap.select(folder, readonly=True)
        if status != 'OK':
            continue
        status, data = imap.uid('SEARCH', None, 'ALL')
        uids = data[0].split() if data and data[0] else []
        for uid in uids:
            status, parts = imap.uid('FETCH', uid, '(FLAGS BODY.PEEK[])')
            flags = b''
            body = b''
            for part in parts:
                if isinstance(part, tuple):
                    flags_match = re.search(rb'FLAGS \(([^)]*)\)', part[0])
                    if flags_match:
                        flags = flags_match.group(1)
                    body = part[1]
                elif part:
                    flags_match = re.search(rb'FLAGS \(([^)]*)\)', part)
                    if flags_match:
                        flags = flags_match.group(1)
            shown = ' '.join(sorted(flag.decode() for flag in flags.split()
                                    if flag != b'\\Recent'))
            print('%s\t%s\t%s\t%s' % (folder, uid.decode(), shown,
                                      hashlib.sha256(body).hexdigest()))
        imap.close()


def main():
    host, port, user, password, command = sys.argv[1:6]
    args = sys.argv[6:]
    imap = imaplib.IMAP4(host, int(port))
    imap.login(user, password)
    if command == 'append':
        folder = args.pop(0)
        flags = None
        if args and args[0] == '--flags':
            flags = args[1]
            args = args[2:]
        for path in args:
            with open(path, 'rb') as file:
                status, data = imap.append(folder, flags, None, file.read())
            assert status == 'OK', data
    elif command == 'show':
        show(imap)
    elif command == 'create':
        status, data = imap.create(args[0])
        assert status == 'OK', data
    elif command == 'delete':
        status, data = imap.delete(args[0])
        assert status == 'OK' or b'NONEXISTENT' in data[0], data
    elif command == 'expunge':
        imap.select(args[0])
        imap.uid('STORE', args[1], '+FLAGS.SILENT', '(\\Deleted)')
        imap.expunge()
    else:
        sys.exit('unknown command ' + command)
    imap.logout()


if __name__ == '__main__':
    main()
