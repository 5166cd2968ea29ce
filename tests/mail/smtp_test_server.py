#!/usr/bin/python3
"""SMTP servers for the mail tests, on 127.0.0.1 (and ::1) in one process.

Usage: smtp_test_server.py FOLDER CERT KEY SELF_CERT SELF_KEY USER:PASSWORD...

Prints one line "PORTS name=port ..." naming the port of each listener, then serves until killed. Every message
accepted is written to FOLDER (atomically): the envelope, the login that
was used, the headers decoded and the text and HTML parts decoded, plus the raw message (an
XML property list, <listener>-<n>.plist).

Listeners:
  plain       no TLS; AUTH LOGIN, PLAIN, CRAM-MD5, DIGEST-MD5
  plain6      the same on ::1, when the machine has IPv6
  loginplain  no TLS; AUTH LOGIN and PLAIN only
  noauth      no TLS; no AUTH at all
  starttls    STARTTLS required; AUTH offered only once the session is secure
  tls         TLS from the first byte (certificate signed by the test CA)
  tlsself     TLS from the first byte (self-signed certificate for "nas.home")
  refusercpt  refuses every recipient
  closedata   answers up to DATA, then hangs up when the message starts
  split       every reply written in small pieces, multi-line EHLO reply
  silent      accepts connections and never says a word
"""

import asyncio
import base64
import email
import email.header
import email.policy
import hashlib
import hmac
import os
import plistlib
import re
import secrets
import ssl
import logging
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword, MISSING

# aiosmtpd logs a warning on every login (it still sets an old attribute itself).
logging.getLogger("mail.log").setLevel(logging.ERROR)

FOLDER = sys.argv[1]
CERT, KEY, SELF_CERT, SELF_KEY = sys.argv[2:6]
USERS = dict(item.split(":", 1) for item in sys.argv[6:])
COUNTER = {"n": 0}


def save(listener, mail_from, rcpt_tos, login, raw):
    COUNTER["n"] += 1
    message = email.message_from_bytes(raw, policy=email.policy.default)
    parts = {}
    attachments = []
    for part in message.walk():
        if part.get_filename() is not None:
            attachments.append({"filename": part.get_filename(), "type": part.get_content_type(),
                                "data": part.get_payload(decode=True)})
        elif part.get_content_maintype() == "text" and part.get_content_subtype() not in parts:
            parts[part.get_content_subtype()] = {
                "content": part.get_content(),
                "charset": part.get_content_charset() or "",
            }
    record = {
        "listener": listener,
        "mail_from": mail_from,
        "rcpt_tos": rcpt_tos,
        "login": login or "",
        "subject": str(email.header.make_header(email.header.decode_header(message["Subject"]))),
        "from": str(message["From"]),
        "to": str(message["To"]),
        "date": str(message["Date"]),
        "content_type": message.get_content_type(),
        "parts": parts,
        "attachments": attachments,
        "raw": raw.decode("utf-8", "replace"),
    }
    name = os.path.join(FOLDER, "%s-%d.plist" % (listener, COUNTER["n"]))
    with open(name + ".tmp", "wb") as f:
        plistlib.dump(record, f)
    os.rename(name + ".tmp", name)


def directives(text):
    found = {}
    for key, quoted, plain in re.findall(r'([A-Za-z-]+)=(?:"((?:[^"\\]|\\.)*)"|([^,]*))', text):
        found.setdefault(key.lower(), re.sub(r"\\(.)", r"\1", quoted) if quoted else plain)
    return found


def md5(data):
    return hashlib.md5(data.encode() if isinstance(data, str) else data)


class Handler:
    def __init__(self, name, refuse_rcpt=False):
        self.name = name
        self.refuse_rcpt = refuse_rcpt

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.refuse_rcpt:
            return "550 5.1.1 No such user here"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        auth = session.auth_data if session.authenticated else None
        login = auth.login.decode() if isinstance(auth, LoginPassword) else None
        save(self.name, envelope.mail_from, envelope.rcpt_tos, login, envelope.original_content)
        return "250 Message accepted for delivery"

    # LOGIN refuses an unknown user at once, before asking for the password.
    async def auth_LOGIN(self, server, args):
        login = await server.challenge_auth("Username:")
        if login is MISSING:
            return AuthResult(success=False)
        if login.decode() not in USERS:
            return AuthResult(success=False, handled=False, message="535 5.7.8 Unknown user")
        password = await server.challenge_auth("Password:")
        if password is MISSING:
            return AuthResult(success=False)
        ok = USERS[login.decode()] == password.decode("utf-8", "replace")
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login, b""))

    async def auth_CRAM__MD5(self, server, args):
        challenge = "<%s@test>" % secrets.token_hex(8)
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False)
        login, _, digest = answer.decode("utf-8", "replace").rpartition(" ")
        password = USERS.get(login)
        ok = password is not None and hmac.compare_digest(
            digest, hmac.new(password.encode(), challenge.encode(), "md5").hexdigest())
        return AuthResult(success=ok, handled=False, auth_data=LoginPassword(login.encode(), b""))

    async def auth_DIGEST__MD5(self, server, args):
        nonce = secrets.token_hex(12)
        answer = await server.challenge_auth(
            'realm="test.realm",nonce="%s",qop="auth,auth-int",charset=utf-8,algorithm=md5-sess'
            % nonce)
        if answer is MISSING:
            return AuthResult(success=False)
        d = directives(answer.decode("utf-8", "replace"))
        password = USERS.get(d.get("username"))
        if password is None or d.get("nonce") != nonce or not d.get("digest-uri", "").startswith("smtp/"):
            return AuthResult(success=False, handled=False)
        a1 = md5("%s:%s:%s" % (d["username"], d.get("realm", ""), password)).digest()
        ha1 = md5(a1 + (":%s:%s" % (nonce, d["cnonce"])).encode()).hexdigest()

        def response(a2):
            return md5("%s:%s:%s:%s:auth:%s" % (ha1, nonce, d["nc"], d["cnonce"],
                                                md5(a2).hexdigest())).hexdigest()

        if d.get("response") != response("AUTHENTICATE:" + d["digest-uri"]):
            return AuthResult(success=False, handled=False)
        final = await server.challenge_auth("rspauth=" + response(":" + d["digest-uri"]))
        if final is MISSING:
            return AuthResult(success=False)
        return AuthResult(success=True, auth_data=LoginPassword(d["username"].encode(), b""))


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = USERS.get(auth_data.login.decode()) == auth_data.password.decode("utf-8", "replace")
    return AuthResult(success=ok, handled=False, auth_data=auth_data)


class Scripted(asyncio.Protocol):
    """A server that misbehaves on purpose; replies may be cut into pieces."""

    def __init__(self, name):
        self.name = name
        self.buffer = b""
        self.in_data = False
        self.data = b""
        self.login = None

    def connection_made(self, transport):
        self.transport = transport
        if self.name != "silent":
            self.reply([b"22", b"0 scripted ready\r\n"])

    def reply(self, pieces):
        async def write():
            for piece in pieces:
                self.transport.write(piece)
                if self.name == "split":
                    await asyncio.sleep(0.02)
        asyncio.ensure_future(write())

    def data_received(self, data):
        if self.name == "silent":
            return
        if self.in_data:
            if self.name == "closedata":
                self.transport.abort()
                return
            self.data += data
            if self.data.endswith(b"\r\n.\r\n"):
                self.in_data = False
                save(self.name, "", [], self.login, self.data[:-5].replace(b"\r\n..", b"\r\n."))
                self.reply([b"250 ", b"accepted\r\n"])
            return
        self.buffer += data
        while b"\r\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\r\n", 1)
            self.command(line.decode("utf-8", "replace"))
            if self.in_data:
                self.data_received(self.buffer)
                self.buffer = b""
                return

    def command(self, line):
        verb = line.split(" ", 1)[0].upper()
        if verb == "EHLO":
            self.reply([b"250-scr", b"ipted\r\n250-AU", b"TH PLAIN LOGIN\r\n25", b"0 8BITMIME\r\n"])
        elif verb == "AUTH":
            parts = line.split(" ")
            blob = base64.b64decode(parts[2]) if len(parts) > 2 else b""
            _, login, password = (blob.split(b"\0") + [b"", b""])[:3]
            ok = USERS.get(login.decode()) == password.decode("utf-8", "replace")
            self.login = login.decode() if ok else None
            self.reply([b"235 ok\r\n"] if ok else [b"535 no\r\n"])
        elif verb == "DATA":
            self.in_data = True
            self.reply([b"354 go", b" ahead\r\n"])
        elif verb == "QUIT":
            self.reply([b"221 bye\r\n"])
        else:
            self.reply([b"250 o", b"k\r\n"])


def context(cert, key):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx


async def main():
    loop = asyncio.get_running_loop()
    tls = context(CERT, KEY)
    ports = {}

    async def listen(name, factory, ssl_context=None, address="127.0.0.1"):
        server = await loop.create_server(factory, address, 0, ssl=ssl_context)
        ports[name] = server.sockets[0].getsockname()[1]

    def smtp(name, **options):
        handler = Handler(name, refuse_rcpt=options.pop("refuse_rcpt", False))
        options.setdefault("auth_require_tls", False)
        return lambda: SMTP(handler, hostname="test.server", authenticator=authenticator,
                            timeout=30, **options)

    await listen("plain", smtp("plain"))
    try:
        await listen("plain6", smtp("plain6"), address="::1")
    except OSError:
        pass  # no IPv6 here: the tests that need it skip
    await listen("loginplain", smtp("loginplain", auth_exclude_mechanism=["CRAM-MD5", "DIGEST-MD5"]))
    await listen("noauth", smtp("noauth", auth_exclude_mechanism=["LOGIN", "PLAIN", "CRAM-MD5",
                                                                 "DIGEST-MD5"]))
    await listen("starttls", smtp("starttls", tls_context=tls, require_starttls=True,
                                  auth_require_tls=True))
    await listen("tls", smtp("tls"), ssl_context=tls)
    await listen("tlsself", smtp("tlsself"), ssl_context=context(SELF_CERT, SELF_KEY))
    await listen("refusercpt", smtp("refusercpt", refuse_rcpt=True))
    for name in ("closedata", "split", "silent"):
        await listen(name, lambda name=name: Scripted(name))
    print("PORTS " + " ".join("%s=%d" % item for item in ports.items()), flush=True)
    await asyncio.Event().wait()


asyncio.run(main())
