#!/usr/bin/env python3
"""A name server for benchmarks: answers every A question at once with 127.0.0.2 and every
other question with an empty answer. Listens on the address and port given (UDP)."""
import socket
import struct
import sys

address, port = sys.argv[1], int(sys.argv[2])
server = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
server.bind((address, port))
while True:
    query, peer = server.recvfrom(512)
    if len(query) < 12:
        continue
    ident = query[:2]
    end = 12
    while end < len(query) and query[end] != 0:
        end += query[end] + 1
    question = query[12:end + 5]
    qtype = struct.unpack(">H", query[end + 1:end + 3])[0] if end + 3 <= len(query) else 0
    answers = 1 if qtype == 1 else 0
    header = ident + struct.pack(">HHHHH", 0x8180, 1, answers, 0, 0)
    reply = header + question
    if answers:
        reply += struct.pack(">HHHIH", 0xC00C, 1, 1, 60, 4) + socket.inet_aton("127.0.0.2")
    server.sendto(reply, peer)
