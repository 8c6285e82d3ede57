#!/usr/bin/python3
"""Loopback SMTP sink for tests: stores each message byte for byte as OUTDIR/NNNN.eml + NNNN.json.

Usage: smtp_sink.py OUTDIR CERT KEY READY_FILE. Listens on two free ports of 127.0.0.1: implicit
TLS ("smtps") and plain with STARTTLS required before AUTH and MAIL ("starttls"); writes both
ports to READY_FILE as JSON once listening. AUTH PLAIN and LOGIN accept SINK_USER / SINK_PASS.
"""
import itertools, json, os, signal, socket, ssl, sys, threading
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

OUTDIR, CERT, KEY, READY = sys.argv[1:5]
USER = os.environ.get("SINK_USER", "agent@example.com").encode()
PASS = os.environ.get("SINK_PASS", "smtp-pass").encode()
seq = itertools.count(1)
seq_lock = threading.Lock()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def write_atomic(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


def authenticator(server, state, envelope, mechanism, auth_data):
    ok = isinstance(auth_data, LoginPassword) and (auth_data.login, auth_data.password) == (USER, PASS)
    # the auth_data handed back is what handle_DATA later sees as state.auth_data
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


class Store:
    def __init__(self, listener):
        self.listener = listener

    async def handle_DATA(self, server, state, envelope):
        with seq_lock:
            n = next(seq)
        base = os.path.join(OUTDIR, "%04d" % n)
        write_atomic(base + ".eml", envelope.original_content)   # CRLF kept, dots unstuffed
        login = state.auth_data.login.decode() if isinstance(state.auth_data, LoginPassword) else None
        meta = {"listener": self.listener, "user": login, "mail_from": envelope.mail_from,
                "rcpt_tos": envelope.rcpt_tos, "mail_options": envelope.mail_options,
                "size": len(envelope.original_content)}
        write_atomic(base + ".json", json.dumps(meta).encode())   # written last: poll for *.json
        return "250 2.0.0 Stored as %04d" % n


def main():
    os.makedirs(OUTDIR, exist_ok=True)
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(CERT, KEY)
    ports = {"smtps": free_port(), "starttls": free_port()}   # Controller cannot use port 0
    common = dict(hostname="127.0.0.1", server_hostname="localhost",  # no getfqdn() lookup
                  authenticator=authenticator, auth_required=True)
    # aiosmtpd counts only STARTTLS as TLS: on the implicit-TLS port AUTH would be hidden
    # and refused with 538 unless auth_require_tls is off there.
    smtps = Controller(Store("smtps"), port=ports["smtps"], ssl_context=ctx,
                       auth_require_tls=False, **common)
    starttls = Controller(Store("starttls"), port=ports["starttls"], tls_context=ctx,
                          require_starttls=True, auth_require_tls=True, **common)
    smtps.start()
    starttls.start()
    write_atomic(READY, json.dumps(ports).encode())
    done = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: done.set())
    signal.signal(signal.SIGINT, lambda *_: done.set())
    done.wait()
    smtps.stop()
    starttls.stop()


if __name__ == "__main__":
    main()
