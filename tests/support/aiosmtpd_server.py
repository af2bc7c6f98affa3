#!/usr/bin/python3
"""A real SMTP server for the mail tests: aiosmtpd on a loopback address, with AUTH LOGIN
offered without TLS, or with TLS (--tls starttls, require-starttls or implicit, with the
certificate and key given; AUTH then only over TLS). Every message is stored in the spool folder as N.eml (the data as
received, dot-unstuffed by the server) and N.env (authenticated user, MAIL FROM, then one
line per RCPT TO). Recipients whose local part starts with "full" are refused with 552 and
those starting with "unknown" with 550, as a real server refuses a full or missing mailbox.
N.peer holds the client's address and port of the session that carried the message.
With --pipelining the server names PIPELINING in its EHLO reply, as Postfix and Exim do
(aiosmtpd reads pipelined commands one after the other in any case).
With --hold-data-reply the server stores each message and then never answers its end: the
client waits with its report taken, as when a program is killed before the reply.
Prints "ready" once it listens and stops when its stdin closes."""
import argparse
import asyncio
import logging
import os
import ssl
import sys
import warnings

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword


class Spool:
    def __init__(self, folder, hold=False):
        self.folder = folder
        self.count = 0
        self.hold = hold

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        local = address.split("@")[0].lower()
        if local.startswith("full"):
            return "552 5.2.2 Mailbox full"
        if local.startswith("unknown"):
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        base = os.path.join(self.folder, str(self.count))
        with open(base + ".peer", "w") as f:
            f.write("%s %s\n" % tuple(session.peer[:2]))
        with open(base + ".eml.tmp", "wb") as f:
            f.write(envelope.original_content)
        user = session.auth_data.login.decode() if session.auth_data else ""
        with open(base + ".env", "w") as f:
            f.write(user + "\n" + envelope.mail_from + "\n")
            for rcpt in envelope.rcpt_tos:
                f.write(rcpt + "\n")
        os.rename(base + ".eml.tmp", base + ".eml")
        if self.hold:
            await asyncio.sleep(3600)
        return "250 Message accepted for delivery"


def main():
    warnings.simplefilter("ignore")
    # Failed handshakes are what some tests are about: no tracebacks for them.
    logging.getLogger("mail.log").setLevel(logging.CRITICAL)
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", required=True)
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--spool", required=True)
    parser.add_argument("--user", default="reporter")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--tls", choices=["none", "starttls", "require-starttls", "implicit"],
                        default="none")
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--hold-data-reply", action="store_true")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()

    tls = {}
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.tls == "implicit":
            # aiosmtpd does not see that an implicit TLS transport is TLS: AUTH is offered
            # through auth_require_tls=False below, over TLS all the same.
            tls = {"ssl_context": context}
        else:
            tls = {"tls_context": context, "require_starttls": args.tls == "require-starttls"}

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (isinstance(auth_data, LoginPassword)
              and auth_data.login == args.user.encode()
              and auth_data.password == args.password.encode())
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    spool = Spool(args.spool, args.hold_data_reply)
    if args.pipelining:
        async def handle_EHLO(server, session, envelope, hostname, responses):
            session.host_name = hostname
            return responses[:-1] + ["250-PIPELINING", responses[-1]]
        spool.handle_EHLO = handle_EHLO
    controller = Controller(spool, hostname=args.host, port=args.port,
                            authenticator=authenticator, auth_require_tls=args.tls in ("starttls", "require-starttls"),
                            auth_required=args.auth_required,
                            server_hostname="aiosmtpd.test", **tls)
    controller.start()
    print("ready", flush=True)
    sys.stdin.read()
    controller.stop()


if __name__ == "__main__":
    main()
