#!/usr/bin/env python3
"""A tiny IMAP server that misbehaves at a chosen step, for the failures a real server
rarely shows on demand. Plain text, one folder "Junk" with one message (UID 7).

  imap_fake_server.py HOST PORT FAULT

FAULT is one of:
  none            behaves
  login-only      offers no AUTHENTICATE PLAIN: takes LOGIN "u" "p" only
  no-starttls     offers no STARTTLS (and would take a login in plain text)
  drop-fetch      closes the connection in the middle of the message's literal
  drop-move       closes the connection on UID MOVE
  drop-expunge    offers UIDPLUS, not MOVE; closes the connection on UID EXPUNGE
  no-select       answers NO to SELECT
  bad-search      answers BAD to UID SEARCH
  silent-fetch    says nothing to UID FETCH
  long-line       answers UID SEARCH with a line that never ends
  garbage-fetch   answers UID FETCH with a line no IMAP parser can read
Prints "ready" once it listens; ends when its stdin closes.
"""
import socket
import sys
import threading

MESSAGE = b'From: a@example.org\r\nSubject: spam\r\n\r\nbuy now\r\n'


def serve(conn, fault):
    file = conn.makefile('rb')

    def send(data):
        conn.sendall(data)

    caps = b'IMAP4rev1' if fault == 'login-only' else b'IMAP4rev1 AUTH=PLAIN SASL-IR'
    if fault != 'no-starttls':
        caps += b' STARTTLS'
    after_login = b'IMAP4rev1 UIDPLUS' if fault == 'drop-expunge' else b'IMAP4rev1 MOVE UIDPLUS'
    logged_in = False
    send(b'* OK fake ready\r\n')
    while True:
        line = file.readline()
        if not line:
            return
        parts = line.rstrip(b'\r\n').split(b' ')
        tag = parts[0]
        command = b' '.join(parts[1:3]).upper() if len(parts) > 2 else parts[1].upper()
        verb = parts[1].upper() if len(parts) > 1 else b''
        if verb == b'CAPABILITY':
            send(b'* CAPABILITY ' + (after_login if logged_in else caps) + b'\r\n')
            send(tag + b' OK done\r\n')
        elif verb == b'AUTHENTICATE' and fault == 'login-only':
            send(tag + b' BAD no such mechanism\r\n')
        elif verb == b'LOGIN' and fault == 'login-only' and parts[2:4] != [b'u', b'p']:
            send(tag + b' NO [AUTHENTICATIONFAILED] wrong\r\n')
        elif verb in (b'LOGIN', b'AUTHENTICATE'):
            logged_in = True
            send(tag + b' OK logged in\r\n')
        elif verb == b'SELECT' or verb == b'EXAMINE':
            if fault == 'no-select':
                send(tag + b' NO [NONEXISTENT] Mailbox does not exist\r\n')
                continue
            send(b'* 1 EXISTS\r\n* OK [UIDVALIDITY 42] ok\r\n* OK [UIDNEXT 8] ok\r\n')
            send(tag + b' OK [READ-WRITE] selected\r\n')
        elif command == b'UID SEARCH':
            if fault == 'bad-search':
                send(tag + b' BAD Error in IMAP command UID SEARCH: unknown key\r\n')
            elif fault == 'long-line':
                chunk = b'1 ' * 65536
                try:
                    while True:
                        send(b'* SEARCH ' + chunk)
                except OSError:
                    return
            else:
                send(b'* SEARCH 7\r\n' + tag + b' OK done\r\n')
        elif command == b'UID FETCH':
            if fault == 'silent-fetch':
                continue
            if fault == 'garbage-fetch':
                send(b'* 1 FETCH (UID 7 BODY[] {zzz}\r\n' + tag + b' OK done\r\n')
                continue
            if b'BODY' in line.upper():
                literal = b'{%d}\r\n' % len(MESSAGE)
                if fault == 'drop-fetch':
                    send(b'* 1 FETCH (UID 7 BODY[] ' + literal + MESSAGE[:10])
                    conn.close()
                    return
                send(b'* 1 FETCH (UID 7 BODY[] ' + literal + MESSAGE + b')\r\n')
            else:
                send(b'* 1 FETCH (UID 7 RFC822.SIZE %d)\r\n' % len(MESSAGE))
            send(tag + b' OK done\r\n')
        elif command == b'UID MOVE':
            if fault == 'drop-move':
                conn.close()
                return
            send(b'* 1 EXPUNGE\r\n' + tag + b' OK moved\r\n')
        elif command == b'UID EXPUNGE':
            if fault == 'drop-expunge':
                conn.close()
                return
            send(b'* 1 EXPUNGE\r\n' + tag + b' OK expunged\r\n')
        elif verb == b'LOGOUT':
            send(b'* BYE bye\r\n' + tag + b' OK done\r\n')
            return
        else:
            send(tag + b' OK done\r\n')


def main():
    host, port, fault = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((host, port))
    server.listen(8)

    def accept():
        while True:
            try:
                conn, _ = server.accept()
            except OSError:
                return
            threading.Thread(target=serve_safely, args=(conn, fault), daemon=True).start()

    def serve_safely(conn, fault):
        try:
            serve(conn, fault)
        except OSError:
            pass
        finally:
            conn.close()

    threading.Thread(target=accept, daemon=True).start()
    print('ready', flush=True)
    sys.stdin.read()


if __name__ == '__main__':
    main()
