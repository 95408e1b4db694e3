#!/usr/bin/python3
"""SMTP servers on loopback for the mail client's tests and benchmarks.

  smtp_servers.py record OUT [STEP=REPLY ...]
      One connection. Records every byte the client sends into OUT and answers each step with
      its default reply or the one given. Steps: greeting helo mail rcpt rcpt2 data eod quit.
      A reply is the text to send (CR LF is added), or one of
        silent        never answer; wait for the client to go away
        close         close the connection instead of answering
        noread        answer 354 and then stop reading until a line arrives on standard
                      input (only for data)
        split:A|B     send A, pause, then send B (each with CR LF)
  smtp_servers.py aiosmtpd OUT_DIR
      Debian's aiosmtpd with a handler that stores each message's envelope and raw content
      (after the server's own dot handling) in OUT_DIR/<n>.{from,to,data}.
  smtp_servers.py aiosmtpd-discard
      aiosmtpd that accepts and drops every message; its size limit is raised to 256 MB.
  smtp_servers.py sink
      A minimal server that answers every command at once and reads the message as fast as it
      can, throwing it away: the floor for measuring a client.

Each prints "port N" when it is ready. The record server prints "done" when its connection is
over; the others run until a line arrives on standard input (or it closes).
"""
import os
import select
import socket
import sys
import threading
import time

DEFAULTS = {
    "greeting": "220 recorder ready",
    "helo": "250 recorder",
    "mail": "250 sender ok",
    "rcpt": "250 recipient ok",
    "rcpt2": "250 copy recipient ok",
    "data": "354 go ahead",
    "eod": "250 message accepted",
    "quit": "221 bye",
}


def listen():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    return server


def record(out_path, overrides):
    replies = dict(DEFAULTS)
    replies.update(overrides)
    server = listen()
    print("port", server.getsockname()[1], flush=True)
    conn, _ = server.accept()
    received = bytearray()
    pending = bytearray()

    def read_more():
        try:
            chunk = conn.recv(65536)
        except OSError:
            chunk = b""
        received.extend(chunk)
        pending.extend(chunk)
        return bool(chunk)

    def read_until(marker):
        while marker not in pending:
            if not read_more():
                return None
        end = pending.index(marker) + len(marker)
        piece = bytes(pending[:end])
        del pending[:end]
        return piece

    def wait_for_close():
        while read_more():
            pass

    def answer(step):
        reply = replies[step]
        try:
            if reply == "silent":
                wait_for_close()
                return False
            if reply == "close":
                conn.close()
                return False
            if reply == "noread":
                conn.sendall(b"354 go ahead\r\n")
                # Its FIN waits behind the data this side never reads, so the end of the client
                # cannot be seen here: a line on standard input says when to stop.
                select.select([sys.stdin], [], [], 60)
                return False
            if reply.startswith("split:"):
                first, second = reply[6:].split("|", 1)
                conn.sendall(first.encode() + b"\r\n")
                time.sleep(0.3)
                conn.sendall(second.encode() + b"\r\n")
                return True
            conn.sendall(reply.encode() + b"\r\n")
            return reply[:1] in ("1", "2", "3")
        except OSError:
            return False

    try:
        if answer("greeting"):
            recipients = 0
            while True:
                line = read_until(b"\r\n")
                if line is None:
                    break
                verb = line[:4].upper()
                if verb == b"HELO":
                    answer("helo")
                elif verb == b"MAIL":
                    answer("mail")
                elif verb == b"RCPT":
                    recipients += 1
                    answer("rcpt" if recipients == 1 else "rcpt2")
                elif verb == b"DATA":
                    if answer("data"):
                        if read_until(b"\r\n.\r\n") is None:
                            break
                        answer("eod")
                    elif replies["data"] in ("noread", "close", "silent"):
                        break
                elif verb == b"QUIT":
                    answer("quit")
                    wait_for_close()
                    break
                else:
                    conn.sendall(b"500 unknown command\r\n")
    finally:
        with open(out_path, "wb") as out:
            out.write(received)
        print("done", flush=True)


def sink():
    server = listen()
    print("port", server.getsockname()[1], flush=True)

    def serve(conn):
        with conn:
            conn.sendall(b"220 sink\r\n")
            pending = b""
            while True:
                chunk = conn.recv(1 << 20)
                if not chunk:
                    return
                pending += chunk
                while b"\r\n" in pending:
                    line, pending = pending.split(b"\r\n", 1)
                    verb = line[:4].upper()
                    if verb == b"DATA":
                        conn.sendall(b"354 go ahead\r\n")
                        # Only a few bytes are kept between reads to find the end of the data;
                        # the DATA line's own CR LF may begin it.
                        buffer = b"\r\n" + pending
                        while True:
                            end = buffer.find(b"\r\n.\r\n")
                            if end >= 0:
                                pending = buffer[end + 5:]
                                break
                            chunk = conn.recv(1 << 20)
                            if not chunk:
                                return
                            buffer = buffer[-4:] + chunk
                        conn.sendall(b"250 swallowed\r\n")
                    elif verb == b"QUIT":
                        conn.sendall(b"221 bye\r\n")
                        return
                    elif verb in (b"EHLO",):
                        conn.sendall(b"250 sink\r\n")
                    else:
                        conn.sendall(b"250 ok\r\n")

    def accept_loop():
        while True:
            conn, _ = server.accept()
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.readline()


def run_aiosmtpd(out_dir):
    from aiosmtpd.controller import Controller

    class Store:
        def __init__(self):
            self.count = 0

        async def handle_DATA(self, server, session, envelope):
            if out_dir is not None:
                self.count += 1
                base = os.path.join(out_dir, str(self.count))
                with open(base + ".from", "w") as f:
                    f.write(envelope.mail_from)
                with open(base + ".to", "w") as f:
                    f.write("\n".join(envelope.rcpt_tos))
                with open(base + ".data", "wb") as f:
                    f.write(envelope.original_content)
            return "250 Message accepted for delivery"

    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()
    controller = Controller(Store(), hostname="127.0.0.1", port=port,
                            data_size_limit=256 * 1024 * 1024)
    controller.start()
    print("port", port, flush=True)
    sys.stdin.readline()
    controller.stop()


def main():
    mode = sys.argv[1]
    if mode == "record":
        overrides = dict(arg.split("=", 1) for arg in sys.argv[3:])
        record(sys.argv[2], overrides)
    elif mode == "aiosmtpd":
        run_aiosmtpd(sys.argv[2])
    elif mode == "aiosmtpd-discard":
        run_aiosmtpd(None)
    elif mode == "sink":
        sink()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
