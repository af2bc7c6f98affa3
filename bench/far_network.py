#!/usr/bin/python3
"""tattlo-cli against far servers: the registries, the abuse-contact service and the name
server 80 ms away (round trip), the mail server 30 ms away, as on the real Internet.

The kernel here has no netem, so the delay is made by a link of our own: two network
namespaces (the program's and the servers') joined by a pair of TUN devices, and this script
carrying every packet from one to the other after half the round trip of the server it goes
to or comes from. Connection set-up, each question and each answer pay the delay, as they
would on a long link; the script also counts the connections opened to each server (SYNs).

Measures: time per uncached `find` (empty cache), per cached bulk message (STARTTLS to the
mail server), per uncached bulk message, the questions each server was asked per message and
the connections opened. Needs root (namespaces, TUN).
Usage: bench/far_network.py [--build build] [--finds 5] [--cached 100] [--uncached 10]
                            [--registry-rtt 80] [--mail-rtt 30]"""
import argparse
import fcntl
import heapq
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time

PYTHON = "/usr/bin/python3"  # Debian's, with aiosmtpd
HERE = os.path.dirname(os.path.abspath(__file__))
CLIENT = "10.77.0.1"
ARIN, RIPE, ABUSE, DNS = "10.80.0.1", "10.80.0.2", "10.80.0.3", "10.80.0.53"
MAIL = "10.30.0.25"
SERVER_NAMES = {ARIN: "arin", RIPE: "ripe", ABUSE: "abuse", DNS: "dns", MAIL: "mail"}

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def run(*command, **kwargs):
    subprocess.run(command, check=True, **kwargs)


def open_tun(name):
    fd = os.open("/dev/net/tun", os.O_RDWR)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


class DelayLink:
    """Carries IPv4 packets between the two TUN devices, each after the one-way delay of the
    server it is for or from; counts the SYNs (connections opened) to each server."""

    def __init__(self, client_fd, server_fd, one_way):
        self.client_fd, self.server_fd = client_fd, server_fd
        self.one_way = one_way  # second octet of the server's address -> seconds
        self.syns = {}
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self.carry, daemon=True)
        self.thread.start()

    def take_syns(self):
        with self.lock:
            counts, self.syns = self.syns, {}
        return counts

    def carry(self):
        due = []  # (time, sequence, fd, packet)
        sequence = 0
        while not self.stopping:
            timeout = max(0.0, due[0][0] - time.monotonic()) if due else 0.2
            readable, _, _ = select.select([self.client_fd, self.server_fd], [], [], timeout)
            for fd in readable:
                try:
                    packet = os.read(fd, 65536)
                except OSError:  # the device is not up yet, or is going away
                    continue
                if len(packet) < 20 or packet[0] >> 4 != 4:
                    continue
                from_client = fd == self.client_fd
                server = packet[16:20] if from_client else packet[12:16]
                delay = self.one_way.get(server[1], 0.0)
                if from_client and packet[9] == 6:  # TCP: count a SYN without ACK
                    header = (packet[0] & 15) * 4
                    if len(packet) > header + 13 and packet[header + 13] & 0x12 == 0x02:
                        address = ".".join(str(b) for b in server)
                        with self.lock:
                            self.syns[address] = self.syns.get(address, 0) + 1
                out = self.server_fd if from_client else self.client_fd
                sequence += 1
                heapq.heappush(due, (time.monotonic() + delay, sequence, out, packet))
            now = time.monotonic()
            while due and due[0][0] <= now:
                _, _, out, packet = heapq.heappop(due)
                try:
                    os.write(out, packet)
                except OSError:
                    pass


class FarNetwork:
    def __init__(self, registry_rtt, mail_rtt):
        tag = str(os.getpid())
        self.client_ns, self.server_ns = "tfar-c-" + tag, "tfar-s-" + tag
        self.resolv_dir = "/etc/netns/" + self.client_ns
        run("ip", "netns", "add", self.client_ns)
        run("ip", "netns", "add", self.server_ns)
        client_fd, server_fd = open_tun("tfc" + tag), open_tun("tfs" + tag)
        run("ip", "link", "set", "tfc" + tag, "netns", self.client_ns)
        run("ip", "link", "set", "tfs" + tag, "netns", self.server_ns)
        self.client("ip", "link", "set", "lo", "up")
        self.client("ip", "addr", "add", CLIENT + "/32", "dev", "tfc" + tag)
        self.client("ip", "link", "set", "tfc" + tag, "up")
        self.client("ip", "route", "add", "10.0.0.0/8", "dev", "tfc" + tag)
        self.server("ip", "link", "set", "lo", "up")
        for address in SERVER_NAMES:
            self.server("ip", "addr", "add", address + "/32", "dev", "tfs" + tag)
        self.server("ip", "link", "set", "tfs" + tag, "up")
        self.server("ip", "route", "add", CLIENT + "/32", "dev", "tfs" + tag)
        os.makedirs(self.resolv_dir, exist_ok=True)
        with open(self.resolv_dir + "/resolv.conf", "w") as f:
            f.write("nameserver %s\noptions attempts:1 timeout:3\n" % DNS)
        self.link = DelayLink(client_fd, server_fd,
                              {80: registry_rtt / 2000.0, 30: mail_rtt / 2000.0})

    def client(self, *command, **kwargs):
        run("ip", "netns", "exec", self.client_ns, *command, **kwargs)

    def server(self, *command, **kwargs):
        run("ip", "netns", "exec", self.server_ns, *command, **kwargs)

    def start_server(self, *command):
        process = subprocess.Popen(("ip", "netns", "exec", self.server_ns) + command,
                                   stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError("server did not start: %s" % " ".join(command))
        return process

    def close(self):
        self.link.stopping = True
        for ns in (self.client_ns, self.server_ns):
            subprocess.run(("ip", "netns", "del", ns), check=False)
        shutil.rmtree(self.resolv_dir, ignore_errors=True)


def write_program(folder, cert):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "Tattlo.ini"), "w") as f:
        f.write("[MailOptions]\nHostAddress=%s\nPort=25\nSecurity=starttls\nCAFile=%s\n"
                "DefaultFromEMailAddress=reporter@example.org\nDefaultFromName=Abuse Reporter\n"
                "[Options]\nPopMailHostList=mx.isp.example,pop.isp.example\n"
                "DefaultWhoisHost=%s\nRipeWhoisHost=%s\nAbuseWhoisHost=%s\n"
                % (MAIL, cert, ARIN, RIPE, ABUSE))
    with open(os.path.join(folder, "VirusReport.txt"), "w") as f:
        f.write("Dear abuse desk,\r\nthe relay %IP% sent this:\r\n")
    for name in ("EmailBlacklist.txt", "EmailBlocklist.txt"):
        open(os.path.join(folder, name), "w").close()


def write_messages(seed_tool, folder, count, cache_dir):
    """COUNT saved messages, each from its own relay, into `folder`; their relays are put in
    a fresh contact cache in `cache_dir` (the run's own directory for cached runs)."""
    os.makedirs(cache_dir, exist_ok=True)
    run(seed_tool, os.path.join(cache_dir, "seed-program"), folder, str(count), MAIL,
        cwd=cache_dir, stdout=subprocess.DEVNULL)
    shutil.rmtree(os.path.join(cache_dir, "seed-program"))


def take_questions(logdir):
    counts = {}
    for name in ("arin", "ripe", "abuse", "dns"):
        path = os.path.join(logdir, name + ".log")
        if os.path.exists(path):
            with open(path) as f:
                counts[name] = sum(1 for _ in f)
            os.remove(path)
    return counts


def report(label, count, seconds, questions, syns):
    per = seconds / count * 1000.0
    asked = ", ".join("%s %.1f" % (k, v / count) for k, v in sorted(questions.items()) if v)
    opened = ", ".join("%s %.2f" % (SERVER_NAMES.get(k, k), v / count)
                       for k, v in sorted(syns.items()))
    print("%-34s %4d in %7.2f s: %8.1f ms each | questions per message: %s | "
          "connections per message: %s" % (label, count, seconds, per, asked or "none",
                                           opened or "none"), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("--finds", type=int, default=5)
    parser.add_argument("--cached", type=int, default=100)
    parser.add_argument("--uncached", type=int, default=10)
    parser.add_argument("--registry-rtt", type=float, default=80.0)
    parser.add_argument("--mail-rtt", type=float, default=30.0)
    args = parser.parse_args()
    bin_dir = os.path.abspath(os.path.join(args.build, "bin"))
    cli = os.path.join(bin_dir, "tattlo-cli")
    seed_tool = os.path.join(bin_dir, "bench_bulk_seed_tool")

    work = tempfile.mkdtemp(prefix="tattlo-far-")
    logdir, spool = os.path.join(work, "log"), os.path.join(work, "spool")
    os.makedirs(logdir)
    os.makedirs(spool)
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out",
        cert, "-days", "2", "-subj", "/CN=" + MAIL, "-addext", "subjectAltName=IP:" + MAIL,
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = os.path.join(work, "program")
    write_program(program, cert)

    net = FarNetwork(args.registry_rtt, args.mail_rtt)
    servers = []
    try:
        servers.append(net.start_server(PYTHON, os.path.join(HERE, "far_servers.py"),
                                        logdir, "--arin", ARIN, "--ripe", RIPE, "--abuse",
                                        ABUSE, "--dns", DNS))
        servers.append(net.start_server(
            PYTHON, os.path.join(HERE, "..", "tests", "support", "aiosmtpd_server.py"),
            "--host", MAIL, "--spool", spool, "--tls", "starttls", "--cert", cert, "--key",
            key, "--pipelining"))
        print("round trip: registries and name server %.0f ms, mail server %.0f ms"
              % (args.registry_rtt, args.mail_rtt), flush=True)

        def timed(command, cwd):
            take_questions(logdir)
            net.link.take_syns()
            start = time.monotonic()
            net.client(*command, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            return time.monotonic() - start

        # Uncached finds: an empty cache each time.
        total, questions, syns = 0.0, {}, {}
        messages = os.path.join(work, "finds")
        write_messages(seed_tool, messages, args.finds, os.path.join(work, "unused-cache"))
        for n in range(args.finds):
            cwd = os.path.join(work, "find%d" % n)
            os.makedirs(cwd)
            total += timed((cli, "--app-dir", program, "find",
                            os.path.join(messages, "spam%06d.eml" % n)), cwd)
            for k, v in take_questions(logdir).items():
                questions[k] = questions.get(k, 0) + v
            for k, v in net.link.take_syns().items():
                syns[k] = syns.get(k, 0) + v
        report("uncached find", args.finds, total, questions, syns)

        # Bulk runs: cached (every relay in the cache) and uncached (none).
        for label, count, cached in (("cached bulk, STARTTLS", args.cached, True),
                                     ("uncached bulk, STARTTLS", args.uncached, False)):
            if count <= 0:
                continue
            cwd = os.path.join(work, "bulk-" + ("cached" if cached else "uncached"))
            folder = os.path.join(cwd, "messages")
            os.makedirs(cwd)
            write_messages(seed_tool, folder, count,
                           cwd if cached else os.path.join(work, "unused-cache"))
            before = len(os.listdir(spool))
            seconds = timed((cli, "--app-dir", program, "bulk", folder), cwd)
            sent = (len(os.listdir(spool)) - before) // 3
            left = len(os.listdir(folder))
            report(label, count, seconds, take_questions(logdir), net.link.take_syns())
            if sent != count or left:
                print("  (%d of %d accepted by the server, %d files left)" % (sent, count, left))
    finally:
        for process in servers:
            process.stdin.close()
            process.wait()
        net.close()
        shutil.rmtree(work, ignore_errors=True)



if __name__ == "__main__":
    main()
