"""The refusals a new user meets in the first hour, each through pyodbc and
through isql: no server, a wrong port, the wrong transport, a wrong
password, TLS to a plain server and plain to a TLS server, a TrustStore
that is not there, an expired certificate, a data source that is not
defined and a driver that is not registered. pyodbc, PDO and Node show the
first diagnostic record alone: it must name the cause and the setting to
change. Certificates are made by openssl in a temporary folder.
Run with /usr/bin/python3; arguments: the driver library, the source tree."""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

from odbctestenv import ini_folder, start_server, stop_server

USER, PASSWORD = "ann", "s3cret"


def run(folder, *command):
    subprocess.run(list(command), cwd=folder, check=True, capture_output=True, timeout=120)


def make_certificates(folder):
    """A CA, a server certificate under it and one that expired in 2020."""
    key = ["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out"]
    run(folder, *key, "ca.key")
    run(folder, "openssl", "req", "-x509", "-new", "-key", "ca.key", "-subj", "/CN=First Hour CA", "-days", "30",
        "-out", "ca.pem", "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    with open(os.path.join(folder, "ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=d\n[d]\ndatabase=%s/index.txt\nnew_certs_dir=%s\nserial=%s/serial\n"
                "default_md=sha256\npolicy=p\ncopy_extensions=copy\nunique_subject=no\n[p]\ncommonName=supplied\n"
                % (folder, folder, folder))
    open(os.path.join(folder, "index.txt"), "w").close()
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    for name, dates in (("server", ["-days", "30"]), ("expired", ["-startdate", "20200101000000Z",
                                                                  "-enddate", "20200201000000Z"])):
        run(folder, *key, name + ".key")
        run(folder, "openssl", "req", "-new", "-key", name + ".key", "-subj", "/CN=localhost",
            "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-out", name + ".csr")
        run(folder, "openssl", "ca", "-batch", "-config", "ca.cnf", "-cert", "ca.pem", "-keyfile", "ca.key",
            "-in", name + ".csr", "-out", name + ".pem", *dates, "-notext")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def first_of_pyodbc(error):
    """The first record of a pyodbc error: its SQLSTATE and its text, as the
    user reads it (pyodbc joins the records with "; ")."""
    state, text = error.args[0], error.args[1]
    return "[%s] %s" % (state, text.split("; [")[0])


def first_of_isql(output):
    for line in output.splitlines():
        if line.startswith("[") and "]" in line:
            return line
    return ""


class FirstHour(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="first_hour_test.")
        make_certificates(cls.tmp.name)
        cls.lib = os.path.join(os.path.dirname(LIBRARY), "libVYtls28.so")
        cls.servers = []
        cls.plain = cls.server()
        cls.tls = cls.server("--tls-cert", cls.file("server.pem"), "--tls-key", cls.file("server.key"))
        cls.expired = cls.server("--tls-cert", cls.file("expired.pem"), "--tls-key", cls.file("expired.key"))
        cls.http = cls.server("--transport", "http")
        cls.dir = ini_folder("first_hour_test.ini.",
                             "[VYspark28]\nDescription=Driver under test\nDriver=%s\n" % LIBRARY,
                             "[ODBC]\nIANAAppCodePage=106\n")
        global pyodbc
        import pyodbc

    @classmethod
    def tearDownClass(cls):
        for proc in cls.servers:
            stop_server(proc)
        cls.dir.cleanup()
        cls.tmp.cleanup()

    @classmethod
    def file(cls, name):
        return os.path.join(cls.tmp.name, name)

    @classmethod
    def server(cls, *options):
        proc, port = start_server(SOURCE, "--user", USER, "--password", PASSWORD, *options)
        cls.servers.append(proc)
        return port

    def string(self, port, extra, user=USER, password=PASSWORD, driver="VYspark28"):
        return ("DRIVER={%s};HOST=127.0.0.1;PORT=%d;UID=%s;PWD=%s;LoginTimeout=5;SSLLibName=%s;CryptoLibName=%s;%s"
                % (driver, port, user, password, self.lib, self.lib, extra))

    def test_each_refusal_leads_with_its_cause_and_the_setting_to_change(self):
        tls = "EncryptionMethod=1;TrustStore=%s" % self.file("ca.pem")
        # (name, connection string or DSN name, words of the first record)
        cases = [
            ("no server", self.string(free_port(), ""), ["[08001]", "refused", "HostName", "PortNumber"]),
            ("wrong port: the server's HTTP port for the binary transport", self.string(self.http, ""),
             ["TransportMode"]),
            ("wrong transport: HTTP to a binary server", self.string(self.plain, "TransportMode=1"),
             ["[08001]", "does not speak HTTP", "TransportMode"]),
            ("wrong password", self.string(self.plain, "", password="wrong"), ["[28000]", "PWD"]),
            ("TLS to a plain server", self.string(self.plain, tls), ["SSL handshake", "EncryptionMethod"]),
            ("plain to a TLS server", self.string(self.tls, "EncryptionMethod=0"),
             ["[08001]", "expects TLS", "EncryptionMethod=1"]),
            ("a TrustStore that is not there",
             self.string(self.tls, "EncryptionMethod=1;TrustStore=%s" % self.file("nowhere.pem")),
             ["[08001]", "trust store is missing", "TrustStore"]),
            ("an expired certificate", self.string(self.expired, tls), ["[08001]", "expired", "ValidateServerCertificate"]),
            ("a data source not defined", "DSN=nosuch", ["[IM002]", "Data source name not found"]),
            ("a driver not registered", self.string(self.plain, "", driver="NoSuchDriver"),
             ["[01000]", "NoSuchDriver"]),
        ]
        for name, connection, words in cases:
            with self.subTest(name, client="pyodbc"):
                with self.assertRaises(pyodbc.Error) as caught:
                    pyodbc.connect(connection, timeout=20, autocommit=True)
                first = first_of_pyodbc(caught.exception)
                for word in words:
                    self.assertIn(word, first, caught.exception.args)
            with self.subTest(name, client="isql"):
                out = subprocess.run(["isql", "-v", "-k", connection], input=b"", capture_output=True, timeout=120)
                text = (out.stdout + out.stderr).decode(errors="replace")
                first = first_of_isql(text)
                for word in words:
                    self.assertIn(word, first, text)


if __name__ == "__main__":
    LIBRARY = sys.argv.pop(1)
    SOURCE = sys.argv.pop(1)
    sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
    unittest.main(verbosity=2)
