"""Transports: binary (SASL-framed or raw NOSASL) and HTTP, each optionally
under TLS, one thread per client connection.

The SASL negotiation is the one of Thrift's SASL server transport: messages
of one status byte, a 4-byte big-endian length and the payload; afterwards
every Thrift message travels in frames of a 4-byte big-endian length and the
payload.
"""

import hashlib
import http.server
import os
import socket
import ssl
import struct
import threading
import time

from thrift.Thrift import TApplicationException, TMessageType
from thrift.protocol.TBinaryProtocol import TBinaryProtocol
from thrift.transport.TTransport import TMemoryBuffer, TTransportBase, TTransportException

from . import auth
from .service import Conn, SafeBinaryProtocol

START, OK, BAD, ERROR, COMPLETE = 1, 2, 3, 4, 5
MAX_SASL_PAYLOAD = 104857600
MAX_FRAME = 104857600
OVERSIZE = 0x7FFFFFF0
# The length a SASL answer of the oversize fault announces.
SASL_OVERSIZE = 0x7FFFFFFF
HANDSHAKE_TIMEOUT = 30


class Closed(Exception):
    pass


# How often, and at most how long, a held reply looks for the file that lets it go.
HOLD_POLL_S = 0.005
HOLD_MAX_S = 600


def await_file(path):
    """Holds a reply until the file at path exists (the hold fault), so
    that the test chooses the moment it comes."""
    end = time.time() + HOLD_MAX_S
    while not os.path.exists(path) and time.time() < end:
        time.sleep(HOLD_POLL_S)


def trickle(write, data, fault, lead=b""):
    """Writes lead and the trickle fault's FIRST bytes of data at once, then
    the rest a byte at a time at its (MS, PACE) pace for MS ms, then what is
    left at once."""
    ms, pace, first = fault
    ends = time.monotonic() + ms / 1000.0
    sent = min(first, len(data))
    if lead or sent:
        write(lead + data[:sent])
    while sent < len(data) and time.monotonic() < ends:
        if sent > 0:
            time.sleep(pace / 1000.0)
        write(data[sent:sent + 1])
        sent += 1
    write(data[sent:])


def read_exact(rfile, n):
    data = rfile.read(n)
    if data is None or len(data) < n:
        raise Closed()
    return data


class FramedReader(TTransportBase):
    """Reads the payloads of length-prefixed frames as one byte stream."""

    def __init__(self, rfile):
        self.rfile = rfile
        self.buf = b""
        self.pos = 0

    def isOpen(self):
        return True

    def read(self, sz):
        if self.pos >= len(self.buf):
            (length,) = struct.unpack(">i", read_exact(self.rfile, 4))
            if length < 0 or length > MAX_FRAME:
                raise TTransportException(TTransportException.SIZE_LIMIT,
                                          "Invalid frame size %d" % length)
            self.buf = read_exact(self.rfile, length)
            self.pos = 0
        chunk = self.buf[self.pos:self.pos + sz]
        self.pos += len(chunk)
        return chunk


class StreamReader(TTransportBase):
    def __init__(self, rfile):
        self.rfile = rfile

    def isOpen(self):
        return True

    def read(self, sz):
        data = self.rfile.read(sz)
        if not data:
            raise Closed()
        return data


class Options:
    def __init__(self, host="127.0.0.1", port=0, transport="binary", auth_mode="plain",
                 credentials=None, tls_cert=None, tls_key=None, faults=None, kerberos_qop=1):
        self.host = host
        self.port = port
        self.transport = transport
        self.auth_mode = auth_mode
        self.credentials = credentials or auth.Credentials()
        self.tls_cert = tls_cert
        self.tls_key = tls_key
        self.faults = faults
        self.kerberos_qop = kerberos_qop


class Server:
    def __init__(self, service, options):
        self.service = service
        self.options = options
        self.stopping = threading.Event()
        self.cookies = auth.CookieSigner()
        http_cookie_options(self.cookies, options)
        self.cookie_name = getattr(options, "cookie_name", None) or auth.COOKIE_NAME
        self.tls = None
        self.lock = threading.Lock()
        self.tls_links = 0
        if options.tls_cert:
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(options.tls_cert, options.tls_key)
            self.tls = ctx
        self.listener = socket.create_server((options.host, options.port), reuse_port=False)
        self.port = self.listener.getsockname()[1]

    def serve_forever(self):
        self.listener.settimeout(0.2)
        while not self.stopping.is_set():
            try:
                sock, addr = self.listener.accept()
            except socket.timeout:
                continue
            except OSError:
                break
            sock.settimeout(None)
            threading.Thread(target=self._connection, args=(sock, addr), daemon=True).start()
        self.listener.close()

    def stop(self):
        self.stopping.set()

    def _connection(self, sock, addr):
        if self.service.log is not None:
            self.service.log("%s:%s connection accepted" % addr[:2])
        try:
            if self.tls is not None and getattr(self.options, "gateway_html", False) and \
                    self._plain_http_to_tls(sock):
                return
            if self.tls is not None:
                self._delay_handshake()
                sock.settimeout(HANDSHAKE_TIMEOUT)
                sock = self.tls.wrap_socket(sock, server_side=True)
                sock.settimeout(None)
                if self.service.log is not None and getattr(self.options, "log_times", False):
                    self.service.log("%s:%s TLS handshake done" % addr[:2])
            if self.options.transport == "http":
                HttpHandler(sock, addr, self)
            else:
                self._binary(sock, addr)
        except (OSError, ssl.SSLError, Closed):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def _delay_handshake(self):
        """--handshake-delay: a new TLS link after the first few is answered late."""
        delay, after = getattr(self.options, "handshake_delay", (0, 0))
        with self.lock:
            self.tls_links += 1
            late = delay > 0 and self.tls_links > after
        if late:
            time.sleep(delay / 1000.0)

    def _plain_http_to_tls(self, sock):
        """As a gateway answers plain HTTP on its TLS port: a 400 page in the
        clear. True when it did; a TLS client's handshake is left unread."""
        sock.settimeout(HANDSHAKE_TIMEOUT)
        first = sock.recv(1, socket.MSG_PEEK)
        sock.settimeout(None)
        if not first or first[0] == TLS_HANDSHAKE_RECORD:
            return False
        head = b""
        while b"\r\n\r\n" not in head and len(head) < 65536:
            chunk = sock.recv(4096)
            if not chunk:
                break
            head += chunk
        body = gateway_page(400, "Your browser sent a request that this server could not understand.<br />\n"
                            "Reason: You're speaking plain HTTP to an SSL-enabled server port.<br />\n"
                            " Instead use the HTTPS scheme to access this URL, please.<br />\n")
        sock.sendall(b"HTTP/1.1 400 Bad Request\r\nContent-Type: text/html; charset=iso-8859-1\r\n"
                     b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(body) + body)
        return True

    # -- binary -------------------------------------------------------------------
    def _binary(self, sock, addr):
        conn = Conn(self.options.faults.copy(), "%s:%s" % addr[:2])
        rfile = sock.makefile("rb")
        framed = self.options.auth_mode != "nosasl"
        if framed:
            if not self._sasl(sock, rfile, conn):
                return
            reader = FramedReader(rfile)
        else:
            reader = StreamReader(rfile)
        while not self.stopping.is_set():
            iprot = SafeBinaryProtocol(reader)
            try:
                reply, action = self.service.process(iprot, conn)
            except (Closed, EOFError, ConnectionError, TTransportException):
                return
            except Exception as e:  # a message that cannot be decoded ends the connection
                self._send(sock, self._exception(str(e)), framed, None)
                return
            if not self._send(sock, reply, framed, action):
                return

    def _exception(self, text):
        out = TMemoryBuffer()
        prot = TBinaryProtocol(out)
        prot.writeMessageBegin("", TMessageType.EXCEPTION, 0)
        TApplicationException(TApplicationException.PROTOCOL_ERROR, text).write(prot)
        prot.writeMessageEnd()
        return out.getvalue()

    def _send(self, sock, reply, framed, action):
        """Sends a reply as the fault asks; False when the connection ends."""
        kind = action[0] if action else None
        if kind == "stall":
            time.sleep(action[1] / 1000.0)
        if kind == "hold":
            await_file(action[1])
        if kind == "drop" or reply is None:
            sock.shutdown(socket.SHUT_RDWR)
            return False
        if kind == "oversize":
            if framed:
                sock.sendall(struct.pack(">I", OVERSIZE) + reply)
            else:
                # no frame: the method name's length prefix carries the lie
                sock.sendall(reply[:4] + struct.pack(">I", OVERSIZE) + reply[8:])
            sock.shutdown(socket.SHUT_RDWR)
            return False
        data = struct.pack(">I", len(reply)) + reply if framed else reply
        if kind == "trickle":
            trickle(sock.sendall, data, action[1])
            return True
        if kind == "twice":
            sock.sendall(data + data)
            return True
        if kind == "truncate":
            sock.sendall(data[:max(len(data) // 2, 5 if framed else 1)])
            sock.shutdown(socket.SHUT_RDWR)
            return False
        sock.sendall(data)
        return True

    def _sasl(self, sock, rfile, conn):
        action = None

        def send(status, payload):
            data = struct.pack(">BI", status, len(payload)) + payload
            if action is not None and action[0] == "trickle":
                trickle(sock.sendall, data, action[1])
            else:
                sock.sendall(data)

        def receive():
            status, length = struct.unpack(">BI", read_exact(rfile, 5))
            if length > MAX_SASL_PAYLOAD:
                send(ERROR, b"Invalid payload header length: %d" % length)
                raise Closed()
            return status, read_exact(rfile, length)

        status, payload = receive()
        if status != START:
            send(ERROR, b"Expecting START status, received %d" % status)
            return False
        name = payload.decode("utf-8", "replace")
        # TSaslServerTransport looks the name up as sent: "plain" is unknown.
        kerberos = self.options.auth_mode == "kerberos"
        mechanisms = auth.KERBEROS_MECHANISMS if kerberos else auth.MECHANISMS
        impostor = getattr(self.options, "kerberos_impostor", None)
        if kerberos and impostor in auth.IMPOSTOR_MECHANISMS:
            mechanisms = {"GSSAPI": auth.IMPOSTOR_MECHANISMS[impostor]}
        mech_cls = mechanisms.get(name)
        if mech_cls is None:
            send(BAD, ("Unsupported mechanism type %s" % name).encode("utf-8"))
            return False
        if kerberos:
            mech = mech_cls(self.options.credentials, self.options.kerberos_qop)
        else:
            mech = mech_cls(self.options.credentials)
        action = conn.faults.action("sasl", conn.counts)
        while True:
            status, payload = receive()
            if status not in (OK, COMPLETE):
                if status in (BAD, ERROR):
                    return False
                send(ERROR, b"Invalid status %d" % status)
                return False
            try:
                done, challenge = mech.step(payload)
            except auth.AuthFailure as e:
                if self.service.log is not None:
                    self.service.log("%s SASL refused: %s" % (conn.peer, e.cause))
                send(BAD, str(e).encode("utf-8"))
                return False
            if action is not None and action[0] == "stall":
                time.sleep(action[1] / 1000.0)
            elif action is not None and action[0] == "drop":
                return False
            if done and action is not None and action[0] == "oversize":
                # The answer announces 2^31-1 bytes, and no more comes
                # until the client gives up.
                sock.sendall(struct.pack(">BI", COMPLETE, SASL_OVERSIZE))
                rfile.read(1)
                return False
            if done:
                conn.user = mech.user
                send(COMPLETE, challenge)
                return True
            send(OK, challenge)


def http_cookie_options(cookies, options):
    """The session cookie's Max-Age and how long the server accepts it
    (--cookie-max-age, --cookie-valid)."""
    if getattr(options, "cookie_max_age", None) is not None:
        cookies.max_age = options.cookie_max_age
    cookies.valid = getattr(options, "cookie_valid", None)
    secret = getattr(options, "cookie_secret", None)
    if secret:
        # Nodes (or a restarted server) that share the secret take each
        # other's cookies.
        cookies.key = hashlib.sha256(secret.encode("utf-8")).digest()


# The first byte of a TLS client's handshake record.
TLS_HANDSHAKE_RECORD = 0x16

# How the server words a refused login (--refusal): HiveServer2's servlet
# (its text, a challenge only under Kerberos), a plain 401 with no text of
# the servlet and no challenge, or a gateway's login challenge with its page.
REFUSALS = ("servlet", "plain", "challenge")
PLAIN_401_BODY = b"Unauthorized\n"
GATEWAY_REALM = 'Basic realm="hs2server gateway"'


def gateway_page(code, text):
    """An error page as Apache httpd words it, for --gateway-html."""
    reason = http.server.BaseHTTPRequestHandler.responses.get(code, ("Error",))[0]
    return ('<!DOCTYPE HTML PUBLIC "-//IETF//DTD HTML 2.0//EN">\n<html><head>\n<title>%d %s</title>\n'
            '</head><body>\n<h1>%s</h1>\n<p>%s</p>\n</body></html>\n' % (code, reason, reason, text)).encode("utf-8")


# ThriftHttpFilter (Hive 4.0) through Utils.doXsrfFilter: the methods it lets
# pass without the header, and the text of its refusal.
FORGERY_FILTER_IGNORED_METHODS = ("GET", "OPTIONS", "HEAD", "TRACE")
FORGERY_FILTER_TEXT = "Missing Required Header for Vulnerability Protection"


def jetty_error_page(code, message, path):
    """The page Jetty 9.4's ErrorHandler writes for sendError(code, message)
    from inside a servlet context."""
    return ('<html>\n<head>\n<meta http-equiv="Content-Type" content="text/html;charset=utf-8"/>\n'
            '<title>Error %d %s</title>\n</head>\n<body><h2>HTTP ERROR %d %s</h2>\n<table>\n'
            '<tr><th>URI:</th><td>%s</td></tr>\n<tr><th>STATUS:</th><td>%d</td></tr>\n'
            '<tr><th>MESSAGE:</th><td>%s</td></tr>\n'
            '<tr><th>SERVLET:</th><td>org.apache.hive.service.cli.thrift.ThriftHttpServlet</td></tr>\n'
            '</table>\n\n</body>\n</html>\n'
            % (code, message, code, message, path, code, message)).encode("utf-8")


# Bytes of the header line of the huge-header fault.
HUGE_HEADER_BYTES = 1 << 20


class HttpHandler(http.server.BaseHTTPRequestHandler):
    """POST /cliservice with one unframed Thrift message per body."""

    protocol_version = "HTTP/1.1"
    # Replies that go out in pieces (the fault modes) would otherwise each
    # wait for the peer's delayed acknowledgement.
    disable_nagle_algorithm = True
    server_version = "Jetty"
    sys_version = ""

    def __init__(self, sock, addr, owner):
        self.owner = owner
        self.conn = Conn(owner.options.faults.copy(), "%s:%s" % addr[:2])
        self.conn.http = True
        super().__init__(sock, addr, owner)

    def log_message(self, *args):
        pass

    def _body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            parts = []
            total = 0
            while True:
                line = self.rfile.readline(1024)
                try:
                    size = int(line.split(b";")[0].strip(), 16)
                except ValueError:
                    raise Closed() from None
                if size == 0:
                    while self.rfile.readline(1024) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                total += size
                if total > MAX_FRAME:
                    raise Closed()
                parts.append(read_exact(self.rfile, size))
                self.rfile.readline(8)
            return b"".join(parts)
        try:
            length = int(self.headers.get("Content-Length", "0"))
        except ValueError:
            raise Closed() from None
        if length < 0 or length > MAX_FRAME:
            raise Closed()
        return read_exact(self.rfile, length)

    def _reply(self, code, body, ctype="application/x-thrift", extra=()):
        options = self.owner.options
        if code != 200 and getattr(options, "gateway_html", False) and not (ctype or "").startswith("text/html"):
            body = gateway_page(code, body.decode("utf-8", "replace").strip().replace("\n", "<br />\n"))
            ctype = "text/html; charset=iso-8859-1"
        routing = getattr(options, "routing_cookie", None)
        if routing and not auth.cookie_values(self.headers.get("Cookie", ""), routing):
            # A load balancer's stickiness cookie: it names a node and
            # authenticates nothing.
            extra = list(extra) + [("Set-Cookie", "%s=node1.%d; Path=/" % (routing, self.owner.port))]
        self.send_response(code)
        if ctype is not None:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        for k, v in extra:
            self.send_header(k, v)
        # Head and body in one write, as a servlet container sends a reply
        # whose length it knows: two would wake the client twice a call.
        self._headers_buffer.append(b"\r\n" + body)
        self.flush_headers()

    def _authenticate(self):
        """(user, cookie to set or None); raises AuthFailure."""
        owner = self.owner
        for value in auth.cookie_values(self.headers.get("Cookie", ""), self.owner.cookie_name):
            user = owner.cookies.verify(value)
            if user is not None:
                if owner.service.log is not None:
                    # A valid cookie wins over credentials that came with it.
                    beside = " (credentials also sent)" if self.headers.get("Authorization") else ""
                    owner.service.log("%s HTTP login by cookie as %s%s" % (self.conn.peer, user, beside))
                return user, None
        header = self.headers.get("Authorization", "")
        scheme, _, token = header.strip().partition(" ")
        if owner.options.auth_mode == "nosasl":
            user = "anonymous"
            if scheme.lower() == "basic":
                try:
                    user = auth.BasicScheme(auth.Credentials()).authenticate(token.strip())
                except auth.AuthFailure:
                    pass
            return user, None
        if not header:
            raise auth.AuthFailure("Authorization header received from the client is empty.")
        schemes = auth.KERBEROS_SCHEMES if owner.options.auth_mode == "kerberos" else auth.SCHEMES
        impostor = getattr(owner.options, "kerberos_impostor", None)
        if owner.options.auth_mode == "kerberos" and impostor in auth.IMPOSTOR_SCHEMES:
            schemes = {"negotiate": auth.IMPOSTOR_SCHEMES[impostor]}
        handler_cls = schemes.get(scheme.lower())
        if handler_cls is None:
            raise auth.AuthFailure("Unsupported authentication scheme %s" % scheme)
        scheme_obj = handler_cls(owner.options.credentials)
        if getattr(owner.options, "negotiate_error_token", False) and hasattr(scheme_obj, "error_token"):
            scheme_obj.error_token = True
        user = scheme_obj.authenticate(token.strip())
        if owner.service.log is not None:
            owner.service.log("%s HTTP login by %s as %s" % (self.conn.peer, scheme_obj.name, user))
        # multi-step schemes (Negotiate) hand back their own reply headers
        self.auth_headers = list(getattr(scheme_obj, "response_headers", ()))
        return user, owner.cookies.make(user)

    def do_POST(self):
        expect = self.headers.get("Expect")
        if expect is not None and self.owner.service.log is not None:
            self.owner.service.log("%s HTTP request with Expect: %s" % (self.conn.peer, expect))
        try:
            body = self._body()
        except Closed:
            self.close_connection = True
            return
        path = self.path.split("?", 1)[0]
        if not (path == "/cliservice" or path.startswith("/cliservice/")):
            self._reply(404, b"Not Found", "text/plain")
            return
        if self._forgery_refused(path):
            return
        try:
            user, cookie = self._authenticate()
        except auth.AuthFailure as e:
            if self.owner.service.log is not None:
                self.owner.service.log("%s HTTP login refused: %s" % (self.conn.peer, e.cause))
            self._refuse(str(e), list(getattr(e, "headers", ())))
            return
        self.conn.user = user
        try:
            reply, action = self.owner.service.process(
                SafeBinaryProtocol(TMemoryBuffer(body)), self.conn)
        except Exception as e:
            reply, action = self.owner._exception(str(e)), None
        extra = list(getattr(self, "auth_headers", ()))
        self.auth_headers = ()
        if cookie is not None and not getattr(self.owner.options, "no_cookie", False):
            secure = "; Secure" if self.owner.tls is not None else ""
            extra.append(("Set-Cookie", "%s=%s; Max-Age=%d; HttpOnly%s"
                          % (self.owner.cookie_name, cookie, self.owner.cookies.max_age, secure)))
        kind = action[0] if action else None
        if kind == "forget-session":
            # A restarted server that shares no cookie secret takes none of
            # the old cookies: it answers the request as any it cannot
            # authenticate, and runs a request with credentials that names
            # the old session.
            if not getattr(self.owner.options, "cookie_secret", None):
                self.owner.cookies.key = os.urandom(32)
            try:
                user, cookie = self._authenticate()
            except auth.AuthFailure as e:
                self._refuse(str(e), list(getattr(e, "headers", ())))
                return
            try:
                reply, action = self.owner.service.process(SafeBinaryProtocol(TMemoryBuffer(body)), self.conn)
            except Exception as e:
                reply, action = self.owner._exception(str(e)), None
            kind = action[0] if action else None
        if kind in ("challenge-401", "plain-401"):
            # A gateway whose session key changed (a restart, another node)
            # takes none of its cookies any more.
            if kind == "challenge-401":
                self.owner.cookies.key = os.urandom(32)
            if self.owner.service.log is not None:
                self.owner.service.log("%s HTTP request refused unread by fault %s" % (self.conn.peer, kind))
            self._refuse("refused by the hs2server fault", (), "challenge" if kind == "challenge-401" else "plain")
            return
        if kind == "headers-stripped":
            for name in ("X-CSRF-TOKEN", "X-XSRF-HEADER"):
                del self.headers[name]
            if self._forgery_refused(path):
                return
            # Without a filter nothing misses the headers: the gateway
            # answers as one whose server did not reply.
            self._reply(502, gateway_page(502, "The proxy server received an invalid response from an "
                                          "upstream server."), "text/html; charset=iso-8859-1")
            return
        if kind == "stale-cookie":
            # What the servlet answers a cookie it no longer takes on a
            # request without credentials.
            if self.owner.service.log is not None:
                self.owner.service.log("%s HTTP cookie refused by fault" % self.conn.peer)
            self._refusal_wait()
            self._reply(401, b"Authentication Error: Authorization header received from the client is empty.\n",
                        None)
            return
        if kind == "stall":
            time.sleep(action[1] / 1000.0)
        if kind == "hold":
            await_file(action[1])
        if (reply is not None or kind == "http-status") and self._http_fault(action, reply, extra):
            return
        if kind == "drop" or reply is None:
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if kind in ("truncate", "oversize"):
            self.send_response(200)
            self.send_header("Content-Type", "application/x-thrift")
            self.send_header("Content-Length", str(OVERSIZE if kind == "oversize" else len(reply)))
            for k, v in extra:
                self.send_header(k, v)
            self.end_headers()
            self.wfile.write(reply if kind == "oversize" else reply[:max(len(reply) // 2, 1)])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self._reply(200, reply, extra=extra)

    def _forgery_header_missing(self):
        """ThriftHttpFilter.doFilter, mapped on the servlet's path ahead of it:
        the request passes when X-CSRF-TOKEN came under the CSRF filter, or
        X-XSRF-HEADER under the XSRF filter; any value will do. A failed
        CSRF check has sent its 400 already, so the XSRF check passing
        after it saves nothing. The header whose absence refused it, or
        None."""
        options = self.owner.options
        csrf = getattr(options, "csrf_filter", False)
        xsrf = getattr(options, "xsrf_filter", False)
        if not (csrf or xsrf) or self.command in FORGERY_FILTER_IGNORED_METHODS:
            return None
        if csrf:
            return None if self.headers.get("X-CSRF-TOKEN") is not None else "X-CSRF-TOKEN"
        return None if self.headers.get("X-XSRF-HEADER") is not None else "X-XSRF-HEADER"

    def _forgery_refused(self, path):
        """Refuses the request as the request-forgery filter does when it
        misses its header; True when it did."""
        missing = self._forgery_header_missing()
        if missing is None:
            return False
        if self.owner.service.log is not None:
            self.owner.service.log("%s HTTP request refused by the request-forgery filter: no %s"
                                   % (self.conn.peer, missing))
        self._reply(400, jetty_error_page(400, FORGERY_FILTER_TEXT, path), "text/html;charset=iso-8859-1")
        return True

    def _refusal_wait(self):
        """--refusal-delay: a 401 that comes late."""
        delay = getattr(self.owner.options, "refusal_delay", 0) or 0
        if delay > 0:
            time.sleep(delay / 1000.0)

    def _refuse(self, text, headers, refusal=None):
        """A 401 worded as --refusal (or refusal) says."""
        refusal = refusal or getattr(self.owner.options, "refusal", None) or "servlet"
        self._refusal_wait()
        if refusal == "plain":
            self._reply(401, PLAIN_401_BODY, "text/plain")
        elif refusal == "challenge":
            self._reply(401, gateway_page(401, "This server could not verify that you are authorized to access "
                                          "the document requested."), "text/html; charset=iso-8859-1",
                        [("WWW-Authenticate", GATEWAY_REALM)])
        else:
            # ThriftHttpServlet.doPost: 401, the text println'd, no content
            # type, and WWW-Authenticate: Negotiate only under Kerberos.
            self._reply(401, ("Authentication Error: %s\n" % text).encode("utf-8"), None, headers)

    def _http_fault(self, action, reply, extra):
        """Carries out an HTTP-only fault; False when there is none."""
        kind = action[0] if action else None
        if kind == "http-status":
            code = action[1]
            if code < 200:
                # An interim status and no final one: the connection ends.
                self.wfile.write(b"HTTP/1.1 %d Continue\r\n\r\n" % code)
                self.wfile.flush()
                self.close_connection = True
                self.connection.shutdown(socket.SHUT_RDWR)
                return True
            text = ("hs2server: HTTP status %d by fault\nsecond line\n" % code).encode("ascii")
            headers = [("Location", "http://127.0.0.1:1/elsewhere")] if 300 <= code < 400 else []
            self._reply(code, text, "text/plain", headers)
            return True
        if kind == "html-page":
            page = ('<!DOCTYPE html>\n<html><head><title>Sign in to continue</title></head>\n'
                    '<body><form>...</form></body></html>\n').encode("utf-8")
            self._reply(200, page, "text/html", extra)
            return True
        if kind == "huge-header":
            self._reply(200, reply, extra=list(extra) + [("X-Huge", "h" * HUGE_HEADER_BYTES)])
            return True
        if kind == "trickle":
            self.send_response(200)
            self.send_header("Content-Type", "application/x-thrift")
            self.send_header("Content-Length", str(len(reply)))
            for k, v in extra:
                self.send_header(k, v)
            # The head goes with the first part, as a server that has begun
            # its answer sends it.
            self._headers_buffer.append(b"\r\n")
            lead = b"".join(self._headers_buffer)
            self._headers_buffer = []

            def write(data):
                self.wfile.write(data)
                self.wfile.flush()
            trickle(write, reply, action[1], lead)
            return True
        return False

    def do_GET(self):
        self._reply(405, b"HTTP method GET is not supported by this URL", "text/plain")
