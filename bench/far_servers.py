#!/usr/bin/python3
"""Fake registries and a name server for bench/far_network.py, run in the far network's
namespace. Every whois server answers every question at once and writes the question as one
line to LOGDIR/<name>.log; the name server answers PTR questions with relay.far.example and A
questions with 10.80.0.99, and logs them to LOGDIR/dns.log.

  ARIN  (--arin):  refers every address to RIPE, as ARIN does for RIPE's space
  RIPE  (--ripe):  an inetnum with its abuse contact
  abuse (--abuse): the abuse-contact service's answer for a host name
Usage: far_servers.py LOGDIR --arin ADDR --ripe ADDR --abuse ADDR --dns ADDR
Prints "ready" when all listen; stops when stdin closes."""
import argparse
import os
import socket
import struct
import sys
import threading

ANSWERS = {
    "arin": "NetRange:       45.0.0.0 - 45.255.255.255\n"
            "OrgName:        RIPE Network Coordination Centre\n"
            "ReferralServer: whois://whois.ripe.net\n",
    "ripe": "% Abuse contact for '45.0.0.0 - 45.255.255.255' is 'abuse@far-network.example'\n\n"
            "inetnum:        45.0.0.0 - 45.255.255.255\n"
            "netname:        FAR-NET\n"
            "abuse-c:        FN1-RIPE\n"
            "source:         RIPE\n",
    "abuse": "relay.far.example (abuse@far-isp.example)\n",
}


def log_line(logdir, name, text):
    with open(os.path.join(logdir, name + ".log"), "a") as f:
        f.write(text + "\n")


def whois_server(logdir, name, address):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((address, 43))
    server.listen(64)

    def serve(conn):
        with conn:
            question = b""
            while not question.endswith(b"\n"):
                chunk = conn.recv(4096)
                if not chunk:
                    break
                question += chunk
            log_line(logdir, name, question.decode("latin-1").strip())
            conn.sendall(ANSWERS[name].encode())

    def accept():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()


def name_server(logdir, address):
    server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    server.bind((address, 53))

    def encode(name):
        return b"".join(bytes([len(p)]) + p.encode() for p in name.split(".")) + b"\0"

    def serve():
        while True:
            query, peer = server.recvfrom(512)
            if len(query) < 12:
                continue
            end = 12
            labels = []
            while end < len(query) and query[end] != 0:
                labels.append(query[end + 1:end + 1 + query[end]].decode("latin-1"))
                end += query[end] + 1
            qtype = struct.unpack(">H", query[end + 1:end + 3])[0] if end + 3 <= len(query) else 0
            log_line(logdir, "dns", "%d %s" % (qtype, ".".join(labels)))
            if qtype == 12:
                rdata = encode("relay.far.example")
            elif qtype == 1:
                rdata = socket.inet_aton("10.80.0.99")
            else:
                rdata = b""
            answers = 1 if rdata else 0
            reply = query[:2] + struct.pack(">HHHHH", 0x8180, 1, answers, 0, 0)
            reply += query[12:end + 5]
            if answers:
                reply += struct.pack(">HHHIH", 0xC00C, qtype, 1, 60, len(rdata)) + rdata
            server.sendto(reply, peer)

    threading.Thread(target=serve, daemon=True).start()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("logdir")
    for name in ("arin", "ripe", "abuse", "dns"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for name in ("arin", "ripe", "abuse"):
        whois_server(args.logdir, name, getattr(args, name))
    name_server(args.logdir, args.dns)
    print("ready", flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
