#!/usr/bin/env python3
"""What a hostile client can put on the wire, byte by byte. Usage: wire_test.py VENDRA"""

import json
import re
import select
import socket
import struct
import sys
import unittest
import urllib.parse

from wire import EVAL, HIDDEN, WireTest, answers

WireTest.executable = sys.argv.pop(1)
PATH = "/files/a.txt"
NEXT = "GET /files/hidden.txt HTTP/1.1\r\n{host}\r\n{auth}\r\nConnection: close\r\n\r\n"


def chunked(body, *fields):
    return WireTest.post(body, *fields, length="Transfer-Encoding: chunked")


def whole(extension="", trailers="", size=None):
    """One chunk with all of the message, and the last one."""
    return f"{size or format(len(EVAL), 'x')}{extension}\r\n{EVAL}\r\n0\r\n{trailers}\r\n"


class Heads(WireTest):
    def test_request_lines(self):
        lines = [
            ("GET {} HTTP/1.1", 200), ("GET {} HTTP/1.0", 200), ("\r\n\r\nGET {} HTTP/1.1", 200),
            ("\r\n\r\n\r\nGET {} HTTP/1.1", 400), ("GET  {} HTTP/1.1", 400), ("GET {}  HTTP/1.1", 400),
            (" GET {} HTTP/1.1", 400), ("GET {} HTTP/1.1 ", 400), ("GET\t{} HTTP/1.1", 400), ("GET {}\tHTTP/1.1", 400),
            ("GET {}\x0bHTTP/1.1", 400), ("GET {}", 400), ("GET", 400), ("GET {} {} HTTP/1.1", 400),
            ("GET {} HTTP/0.9", 505), ("GET {} HTTP/1.2", 505), ("GET {} HTTP/2.0", 505), ("GET {} HTTP/1.10", 400),
            ("GET {} HTTP/1", 400), ("GET {} http/1.1", 400), ("GET {} HTTP/01.1", 400), ("GET {} HTTP/1,1", 400),
            ("GET {} HTTP/+1.1", 400), ("GET {} ICY/1.1", 400), ("G@T {} HTTP/1.1", 400), ("G\x00T {} HTTP/1.1", 400),
            ("G\xc9T {} HTTP/1.1", 400), ("X" * 33 + " {} HTTP/1.1", 400), ("GET {} HTTP/1.1\n", 400),
            ("\nGET {} HTTP/1.1", 400), ("GET {} HTTP/1.1\r", 400)]
        self.check([(self.get(PATH, line=line), status) for line, status in lines])

    def test_methods(self):
        methods = [("HEAD", 200), ("OPTIONS", (204, 405)), ("CONNECT", 501), ("TRACE", 501)]
        methods += [(name, 405) for name in ("PUT", "DELETE", "PATCH", "PROPFIND", "MOVE", "get", "POST", "PRI")]
        self.check([(self.get(PATH, line=name + " {} HTTP/1.1"), status) for name, status in methods])
        self.check([(self.get("/messageservice/container?code=1", line=name + " {} HTTP/1.1"), 405)
                    for name in ("GET", "HEAD", "PUT", "DELETE")])

    def test_targets(self):
        targets = [
            ("*", 400), ("files/a.txt", 400), ("/files/a.txt#x", 400), ("//127.0.0.1/files/a.txt", 400), ("?", 400),
            ("http:///files/a.txt", 400), ("http:/files/a.txt", 400), ("ftp://127.0.0.1:{port}/files/a.txt", 400),
            ("http://x@127.0.0.1:{port}/files/a.txt", 400), ("http://x:y@127.0.0.1:{port}/", 400),
            ("127.0.0.1:{port}", 400), ("javascript://127.0.0.1:{port}/", 400), ("http://evil.example/files/a.txt", 400),
            ("http://127.0.0.1:{port}#/files/a.txt", 400), ("http://127.0.0.1:{port}\\@evil.example/", 400),
            ("http://localhost:{port}/files/a.txt", 400), ("http://127.0.0.1/files/a.txt", 400),
            ("http://127.0.0.1:{port}/files/a.txt", 200), ("HTTP://127.0.0.1:{port}/files/a.txt?x", 200),
            ("/files/a.txt?" + "x" * 8000, 200), ("/files/a.txt?" + "x" * 8192, 414), ("/" + "x" * 40_000, 414),
            ("/files/\xe9.txt", 400), ('/files/".txt', 400), ("/files/<a>.txt", 400), ("/files/a.txt\x00", 400)]
        self.check([(self.get(target), status) for target, status in targets])

    def test_fields(self):
        fields = [
            ("X:", 200), ("X: a\tb \xe9", 200), (" X: y", 400), ("\tX: y", 400), ("X : y", 400), ("X\t: y", 400),
            (": y", 400), ("X", 400), ("X\x00: y", 400), ("X\xe9: y", 400), ("X(: y", 400), ("X: a\x00b", 400),
            ("X: a\rb", 400), ("X: a\nb", 400), ("X: a\x7fb", 400), ("X: a\x1bb", 400), ("X: a\r\n b", 400),
            ("X: a\r\r\nY: b", 400), ("X: a\nY: b", 400), ("X: y" + "\r\nX: y" * 100, 431), ("X: " + "y" * 32_768, 431),
            ("X" * 32_768, 431), ("\r\n".join("X%d: %s" % (i, "y" * 400) for i in range(90)), 431)]
        self.check([(self.get(PATH, field), status) for field, status in fields])
        self.check([(self.get(PATH).replace("\r\n", "\n"), 400), (self.get(PATH).replace("\r\n", "\r"), 400)],
                   finish=True)

    def test_lengths_and_codings(self):
        fields = [(f"Content-Length: {value}", 400) for value in (
            "", "+37", "-1", "0x25", "37, 37", "37 37", "37;", "3 7", "1e1", "37.0", "\x0b37", "\xb2", "'37'")]
        fields += [(f"Content-Length: {value}", 413) for value in ("9" * 19, "18446744073709551653", "9" * 400)]
        fields += [(f"Transfer-Encoding: {value}", 400) for value in (
            "", "identity", "gzip", "gzip, chunked", "chunked, gzip", "chunked, chunked", "chunked,", ",chunked",
            "xchunked", "chunkedx", "chunked;q=1", '"chunked"', "chunked\x0b", "c\thunked", "\x0cchunked")]
        fields += [(field, 400) for field in (
            "Content-Length: 37\r\nContent-Length: 37", "Content-Length: 37\r\ncontent-length: 36",
            "Content-Length: 37\r\nTransfer-Encoding: chunked", "Transfer-Encoding: chunked\r\nContent-Length: 0",
            "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked", "Transfer-Encoding : chunked",
            "Transfer-Encoding\r\n : chunked", "Content-Length:\r\n 37", "Content-Length\x00: 37")]
        self.assertEqual(len(EVAL), 37)
        self.check([(self.post(EVAL, length=field), status) for field, status in fields])
        self.check([(self.post(EVAL, length=field), 200) for field in ("Content-Length: 37", "Content-Length: 00037")])
        self.check([(chunked(whole()).replace("HTTP/1.1", "HTTP/1.0"), 400)])
        self.check([(self.post("", length=""), 400)])

    def test_chunks(self):
        size = format(len(EVAL), "x")
        self.check([(chunked(body), 200) for body in (
            whole(), whole(";a=b"), whole(";a=\"b\";c"), whole(trailers="X: y\r\n"), whole(size=size.upper()),
            whole(size="0000" + size), "".join(f"1\r\n{c}\r\n" for c in EVAL) + "0\r\n\r\n")])
        sizes = ("", " " + size, size + " ", "+" + size, "-" + size, "0x" + size, size + "h", size + "\t", "g", ";a",
                 "\x00", size + "\x00", size + "\n", size + ";a\n", size + ";a\rb", size + ";\x00", "0" * 16 + size,
                 "-0", "f" * 16, "f" * 17, "1" + "0" * 16, "f" * 300)
        self.check([(chunked(f"{text}\r\n{EVAL}\r\n0\r\n\r\n"), 400) for text in sizes if text])
        self.check([(chunked(body), 400) for body in (
            "\r\n" + whole(), whole().replace("\r\n", "\n"), f"{size}\r\n{EVAL}0\r\n\r\n", f"{size}\r\n{EVAL}\n0\r\n\r\n",
            f"{size}\r\n{EVAL}x\r\n0\r\n\r\n", f"1\r\n{EVAL}\r\n0\r\n\r\n", whole(trailers="X : y\r\n"),
            whole(trailers=" X: y\r\n"), whole(trailers="X\r\n"), whole(trailers="X: y\n"), whole(trailers="\n"),
            whole(trailers="X: \x00\r\n"), whole(trailers="X: " + "y" * 9000 + "\r\n"),
            whole(trailers="X: y\r\n" * 3000), whole(";" + "a" * 300))] +
                   [(chunked(("1;" + "a" * 200 + "\r\n \r\n") * 100 + whole()), 400)] +
                   [(chunked(text + "\r\n"), 413) for text in ("f" * 15, "7" + "f" * 14)], finish=True)

    def test_only_one_request_is_seen_in_an_ambiguous_one(self):
        """The second request hides in the first for one of two readers that disagree."""
        size = len(self.fill(NEXT))
        kinds = ("Content-Length: {n}\r\nTransfer-Encoding: chunked", "Transfer-Encoding: chunked\r\nContent-Length: {n}",
                 "Transfer-Encoding: xchunked\r\nContent-Length: 5", "Content-Length: 5\r\nContent-Length: {n}",
                 "Content-Length: 5, {n}", "Transfer-Encoding : chunked", "Transfer-Encoding:\x0bchunked",
                 "X: y\nTransfer-Encoding: chunked", "X: y\rTransfer-Encoding: chunked", " Transfer-Encoding: chunked",
                 "Transfer-Encoding: identity, chunked", "Content-Length: +5", "Content-Length: 0x5",
                 "Transfer-Encoding: chunked\r\nTransfer-encoding: x", "Host: 127.0.0.1:{port}\r\nContent-Length: 5")
        for kind in kinds:
            for body in ("0\r\n\r\n", "5\r\nhello\r\n0\r\n\r\n", "hello", ""):
                head = self.post("", length=kind.replace("{n}", str(size + len(body))), last="")
                self.check([(head + body + NEXT, 400)])

    def test_a_request_in_a_body_is_no_request(self):
        """However the first one is answered, its body never becomes a request."""
        length = f"Content-Length: {len(self.fill(NEXT))}"
        alive = {"last": ""}
        for first, expected in (
                (self.get(PATH, length, **alive), 200), (self.get(PATH, length, line="POST {} HTTP/1.1", **alive), 405),
                (self.get(PATH, length, line="HEAD {} HTTP/1.1", **alive), 200),
                (self.get("/nowhere/a.txt", length, **alive), 404), (self.get("/%2e%2e/a", length, **alive), 400),
                (self.get(PATH, length, host="Host: evil.example", **alive), 421),
                (self.get(PATH, length, "Origin: null", **alive), 403), (self.get(PATH, length, "Expect: x", **alive), 417),
                (self.get(PATH, length, "Expect: 100-continue", **alive), 200),
                (self.get(PATH, length, "Content-Encoding: gzip", **alive), 415),
                (self.get(PATH, length, "Upgrade: websocket", "Connection: Upgrade", **alive), (200, 400, 426)),
                (self.get(PATH, length, **alive).replace("{auth}\r\n", ""), 401),
                (self.post("", length=length, kind="Content-Type: text/plain", **alive), 415),
                (self.post("", length=length, **alive), 400)):
            self.check([(first + NEXT, expected)], finish=True)
        # One that is served before its body is there, and one whose chunks break off.
        for first in (self.get(PATH, "Content-Length: 2000000", **alive), chunked("5\r\nhello\r\n"),
                      chunked("5\r\nhello\r\nx\r\n\r\n")):
            found = self.send(first + NEXT, finish=True)
            self.assertLessEqual(len(found), 1)
            self.assertNotIn(HIDDEN, b"".join(body for _, _, body in found))


class Guards(WireTest):
    def test_hosts(self):
        names = [(name, 200) for name in ("127.0.0.1:{port}", "localhost:{port}", "LOCALHOST:{port}", "[::1]:{port}",
                                          " 127.0.0.1:{port}\t")]
        names += [(name, 421) for name in (
            "127.0.0.1", "localhost", "127.0.0.1:1", "0.0.0.0:{port}", "[::]:{port}", "evil.example",
            "evil.example:{port}", "127.0.0.1.evil.example:{port}", "localhost.evil.example:{port}",
            "xlocalhost:{port}", "localhost.:{port}", "127.0.0.1.:{port}", "127.1:{port}", "2130706433:{port}",
            "0x7f.0.0.1:{port}", "0177.0.0.1:{port}", "127.0.0.2:{port}", "[::ffff:127.0.0.1]:{port}",
            "[0:0:0:0:0:0:0:1]:{port}", "[::1]", "localhost-:{port}", "127.0.0.1:0")]
        names += [(name, 400) for name in (
            "", "127.0.0.1:", ":{port}", "x@127.0.0.1:{port}", "127.0.0.1:{port}@evil.example", "127.0.0.1:{port}:80",
            "127.0.0.1:{port},evil.example", "127.0.0.1:{port} evil.example", "127.0.0.1:{port}/x", "[::1", "::1:{port}",
            "[::1%25lo]:{port}", "http://127.0.0.1:{port}", "localhost%00:{port}", "l\xf6calhost:{port}",
            "127.0.0.1:99999", "127.0.0.1:000080", "127.0.0.1:+80", "a" * 300)]
        self.check([(self.get(PATH, host="Host: " + name), status) for name, status in names])
        two = "Host: 127.0.0.1:{port}\r\nHost: "
        self.check([(self.get(PATH, host=host), 400) for host in (
            "", two + "127.0.0.1:{port}", two + "evil.example", "Host : 127.0.0.1:{port}", "Host: a\r\n{host}")])
        self.check([(self.get("http://evil.example/files/a.txt", host="Host: evil.example"), 421),
                    (self.get("http://evil.example/files/a.txt", host="", line="GET {} HTTP/1.0"), 421),
                    (self.get(PATH, host="", line="GET {} HTTP/1.0"), 421),
                    (self.get("/nowhere/a.txt", host="Host: evil.example"), 421),
                    (self.get(PATH, host="Host: evil.example").replace("{auth}\r\n", ""), 421)])

    def test_what_a_proxy_would_say_is_ignored(self):
        for name in ("X-Forwarded-Host", "X-Host", "X-Original-Host", "X-Forwarded-Server", "Forwarded"):
            value = "host=%s" if name == "Forwarded" else "%s"
            self.check([(self.get(PATH, f"{name}: {value % 'evil.example'}"), 200),
                        (self.get(PATH, f"{name}: {value % '127.0.0.1:{port}'}", host="Host: evil.example"), 421)])
        self.check([(self.get(PATH, "X-Forwarded-For: 10.1.1.1", "X-Real-IP: 10.1.1.1"), 200),
                    (self.get(PATH, "X-Forwarded-Proto: https", "Origin: https://127.0.0.1:{port}"), 403),
                    (self.get(PATH, "X-Original-URL: /files/hidden.txt", "X-Rewrite-URL: /files/hidden.txt"), 200),
                    (self.get(PATH, "X-HTTP-Method-Override: DELETE", line="POST {} HTTP/1.1"), 405)])

    def test_foreign_pages(self):
        own = "Origin: http://127.0.0.1:{port}"
        origins = [(own, 200)] + [("Origin: " + origin, 403) for origin in (
            "", "null", "http://evil.example", "https://127.0.0.1:{port}", "http://127.0.0.1", "http://127.0.0.1:1",
            "http://localhost:{port}", "http://[::1]:{port}", "http://127.0.0.1:{port}.evil.example", "file://",
            "http://127.0.0.1:{port}@evil.example", "http://evil.example@127.0.0.1:{port}", "127.0.0.1:{port}",
            "http://127.0.0.1:{port}/", "http://127.0.0.1:{port} http://evil.example")]
        origins += [(own + "\r\n" + own, 403), (own + "\r\nOrigin: null", 403)]
        origins += [("Sec-Fetch-Site: " + site, 200) for site in ("same-origin", "none")]
        origins += [("Sec-Fetch-Site: " + site, 403) for site in ("cross-site", "same-site", "", "x", "same-origin, x")]
        origins += [(own + "\r\nSec-Fetch-Site: cross-site", 403)]
        self.check([(self.post(EVAL, field), status) for field, status in origins])
        navigation = ["Sec-Fetch-Site: cross-site", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"]
        self.check([(self.get("/", *navigation), 200), (self.get(PATH, *navigation), 403),
                    (self.get("/", *navigation[:2], "Sec-Fetch-Dest: iframe"), 403),
                    (self.get("/", *navigation, line="POST {} HTTP/1.1"), 403),
                    (self.get("/messageservice/container", "Origin: http://evil.example",
                              "Access-Control-Request-Method: POST", line="OPTIONS {} HTTP/1.1"), 403)])

    def test_content_types_and_codings(self):
        kinds = [("application/json", 200), ("Application/JSON;charset=utf-8", 200)]
        kinds += [(kind, 415) for kind in ("", "text/plain", "text/json", "application/x-www-form-urlencoded",
                                           "multipart/form-data; boundary=x", "application/jsonp", "application/json,",
                                           "text/plain, application/json", "application/json-seq", "*/*")]
        self.check([(self.post(EVAL, kind="Content-Type: " + kind), status) for kind, status in kinds])
        self.check([(self.post(EVAL, kind=""), 415)] + [(self.post(EVAL, "Content-Encoding: " + coding), 415)
                                                        for coding in ("gzip", "br", "deflate", "identity, gzip", "x")])

    def test_a_nonce_lets_one_of_many_in(self):
        made = json.loads(self.send(self.get("/messageservice/nonce", line="POST {} HTTP/1.1"))[0][2])
        where = urllib.parse.urlsplit(made["url"])
        request = self.fill(self.get("/?nonce=" + made["nonce"], host="Host: " + where.netloc)
                            .replace("{auth}\r\n", ""))
        clients = [self.connect() for _ in range(100)]
        for client in clients:
            client.sendall(request[:-1])
        for client in clients:
            client.sendall(request[-1:])
        found = []
        for client in clients:
            received = b""
            while piece := client.recv(1 << 16):
                received += piece
            found += answers(received)
            client.close()
        self.assertEqual(sorted(status for status, _, _ in found), [303] + [401] * 99)
        refusals = {(re.sub(rb"\r\nDate: [^\r]*", b"", head), body) for status, head, body in found if status == 401}
        self.assertEqual(len(refusals), 1)

    def test_proof_is_wanted_and_never_said_again(self):
        for auth in ("", "Authorization: Bearer", "Authorization: Bearer " + "0" * 64, "Authorization: Basic e30=",
                     "Authorization: bearer {token}x", "Authorization: Bearer {token}, x", "X-Token: {token}",
                     "Cookie: VENDRAACCESS_{port}={token}", "{auth}\r\nAuthorization: Bearer x"):
            filled = auth.replace("{token}", self.host.discovery["token"])
            for request in (self.get(PATH), self.post(EVAL), self.get(f"{PATH}?nonce={'0' * 64}")):
                self.check([(request.replace("{auth}\r\n", filled + "\r\n" if filled else ""), 401)])
        token = self.host.discovery["token"]
        for broken in (self.get(PATH, "Authorization : Bearer " + token), self.get(PATH, "Bearer " + token),
                       self.get(PATH, f"{token}: x\x00"), self.get(f"/?nonce={token}#"), self.get(f"/ ?nonce={token}"),
                       self.get(f"nonce={token}"), self.get(f"http://x:{token}@127.0.0.1/")):
            answer = self.exchange(broken)
            self.assertRegex(answer, rb"^HTTP/1.1 4\d\d ")
            self.assertNotIn(token[:16].encode(), answer, "a part of it is too much")


class Paths(WireTest):
    def test_paths(self):
        refused = (
            "/files/../secret.txt", "/files/..", "/files/./a.txt", "/files//a.txt", "//files/a.txt", "/files/...",
            "/files/%2e%2e/secret.txt", "/files/%2E./secret.txt", "/files/.%2e/secret.txt", "/files/..%2fsecret.txt",
            "/files/..%5csecret.txt", "/files\\..\\secret.txt", "/files/%5c..%5csecret.txt", "/files/..;/secret.txt/..",
            "/files/%c0%ae%c0%ae/secret.txt", "/files/%e0%80%ae%e0%80%ae/secret.txt", "/files/%c0%afsecret.txt",
            "/files/%f0%80%80%ae/secret.txt", "/files/%ed%a0%80.txt", "/files/%ff.txt", "/files/%f5%80%80%80",
            "/files/a.txt%00", "/files/a.txt%00.html", "/files/%00/a.txt", "/files/a.txt%0a", "/files/a.txt%7f",
            "/files/a.txt%", "/files/a.txt%2", "/files/a.txt%zz", "/files/%u002e%u002e/secret.txt", "/files/a%2ftxt",
            "/files/a.txt:x", "/files/a.txt::$DATA", "/files/c:/x", "/files/a.txt%3ax", "/files/a.txt.", "/files/a.txt%20",
            "/files/con", "/files/NUL.txt", "/files/aux.html", "/files/lpt1.txt", "/files/COM9", "/files/conin$",
            "/files/%2fetc/passwd", "/files//etc/passwd", "/files/..%00/secret.txt", "/files/sub/.. /secret.txt",
            "/files/sub%20/a.txt", "/%2e%2e", "/..", "/files/sub/../../secret.txt", "/files/\x85/a.txt")
        missing = (
            "/files-beside/secret.txt", "/file", "/files/%252e%252e/secret.txt", "/files/%25%32%65/secret.txt",
            "/files/..secret.txt", "/files/.hidden.txt", "/files/%2ehidden.txt", "/files/.git/config.txt", "/files/.git/",
            "/files/out.txt", "/files/folder/secret.txt", "/files/folder/", "/files/absolute.txt", "/files/twice.txt",
            "/files/root/etc/passwd", "/files/root/", "/files/loop.txt", "/files/fd.txt", "/files/fifo.txt",
            "/files/a.txt/", "/files/a.txt/b.txt", "/files/kind.unknown", "/files/kind.txtx", "/files/kind.txt.unknown", "/FILES/a.txt", "/files/A.TXT", "/files/",
            "/files/~root/a.txt", "/files/etc/passwd", "/files/" + "x" * 300 + ".txt", "/files/" + "x/" * 3900 + "a.txt",
            "/files/" + "%41" * 2000 + ".txt", "/files/" + "%e2%82%ac" * 90 + ".txt", "/proc/self/environ", "/etc/passwd",
            "/files/a.txt;x", "/files/a.txt&x", "/vendra/toolbox/~x/.hidden", "/vendra/toolbox/~%2e%2e/x.txt")
        self.check([(self.get(path), 400) for path in refused] + [(self.get(path), (400, 404)) for path in missing])
        self.check([(self.get(path), 200) for path in ("/files/in.txt", "/files/%61.txt", "/files/sub/", "/files/a.txt?..")])
        self.check([(self.get("/files/sub"), 308), (self.get("/files/folder"), 404), (self.get("/files/root"), 404)])

    def test_a_redirect_stays_here(self):
        for target in ("/files/sub?//evil.example", "/files/sub?x=%0d%0aSet-Cookie:a=b"):
            _, head, _ = self.send(self.get(target))[0]
            location = head.partition(b"\r\nLocation: ")[2].partition(b"\r\n")[0]
            self.assertRegex(location, rb"^(/[^/]|sub/|\./)")
            self.assertNotIn(b"\r\nSet-Cookie", head)

    def test_error_pages_repeat_no_markup(self):
        for target in ("/files/%3cscript%3ealert(1)%3c/script%3e.txt", "/%3cimg%20src=x%3e"):
            _, head, body = self.send(self.get(target))[0]
            self.assertIn(b"text/plain", head)
            self.assertNotIn(b"<", body)

    def test_ranges_and_conditions(self):
        large = "/files/large.txt"
        size = 200_000
        ranges = [
            "bytes=0-0", "bytes=" + ",".join(f"{i}-{i}" for i in range(500)), "bytes=" + "0-," * 2000, "bytes=5-1",
            "bytes=" + ",".join(["0-"] * 16), "bytes=" + ",".join(f"{1000 * i}-{1000 * i + 1}" for i in range(16)),
            "bytes=-" + "9" * 400, "bytes=" + "9" * 400 + "-", "bytes=18446744073709551615-18446744073709551616",
            "bytes=-0", "bytes=--1", "bytes=+1-2", "bytes=0x1-2", "bytes=1-2-3", "bytes=", "bytes", "lines=0-1", "=",
            "bytes=0-1\r\nRange: bytes=2-3", "bytes=0-1,a", "bytes= 0 - 1 ", "bytes=\xe9-", "bytes=9223372036854775807-"]
        for value in ranges:
            found = self.send(self.get(large, "Range: " + value))
            self.assertEqual(len(found), 1)
            self.assertIn(found[0][0], (200, 206, 416), value)
            self.assertLessEqual(len(found[0][2]), size + 192)
        dates = ("x", "", "Thu, 99 Foo 2026 99:99:99 GMT", "Thu, 01 Jan 1970 00:00:00 GMT", "9" * 5000, "-1", "\xe9",
                 "Mon, 31 Feb 99999999999 00:00:00 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "0")
        fields = [f"{name}: {value}" for value in dates for name in (
            "If-Modified-Since", "If-Unmodified-Since", "If-Range: x\r\nRange: bytes=0-1\r\nIf-Modified-Since")]
        fields += [f"{name}: {value}" for name in ("If-Match", "If-None-Match") for value in (
            '"', "W/", '"a', "x", ",", '"x",' * 6000, "*, *", "*", 'W/"x"', "\xff", '"\xff"')]
        self.check([(self.get(PATH, field), (200, 304, 400, 412)) for field in fields])


class Connections(WireTest):
    def test_other_protocols(self):
        hello = b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(range(256)) * 2
        for data in (b"PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + bytes(9), hello, b"GET /files/a.txt\r\n", b"GET /\r\n\r\n",
                     b"\x80\x2e\x01\x03\x01", b"SSH-2.0-x\r\n", b"\x05\x01\x00\r\n", b"EHLO x\r\nQUIT\r\n",
                     b"\r\n" * 5000, b"\x00" * 5000, b"{}\r\n"):
            found = self.send(data.decode("latin-1"), finish=True)
            self.assertEqual([status for status, _, _ in found], [505 if data.startswith(b"PRI") else 400], data[:20])

    def test_upgrades_that_nobody_serves(self):
        socket_fields = ["Upgrade: websocket", "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: " + "A" * 22 + "=="]
        for target in (PATH, "/", "/messageservice/container", "/nowhere"):
            for fields in (socket_fields, ["Upgrade: h2c", "HTTP2-Settings: AAMAAABk"], ["Upgrade: TLS/1.0"]):
                for origin in ("Origin: http://127.0.0.1:{port}", "Origin: http://evil.example"):
                    request = self.get(target, *fields, origin, last="Connection: Upgrade, HTTP2-Settings")
                    for status, head, _ in self.send(request + "\x81\x00", finish=True):
                        self.assertTrue(status == 200 or 400 <= status < 500, (status, request))
                        self.assertNotIn(b"\r\nUpgrade", head)
        self.check([(self.get("/messageservice/async", *socket_fields, last="Connection: Upgrade"), 101)], finish=True)

    def test_expectations(self):
        self.check([(self.post(EVAL, "Expect: " + value), 417) for value in ("", "200-ok", "100-continue, x", "100")])
        self.check([(self.post(EVAL, "Expect: 100-Continue"), 200), (self.get(PATH, "Expect: 100-continue"), 200)])

    def test_pipelined(self):
        count = 1000
        data = self.get(PATH, last="") * (count - 1) + self.get("/files/in.txt")
        with self.connect() as client:
            # Both directions at a time: the server reads no further than what it has answered.
            received = b""
            rest = memoryview(self.fill(data))
            client.setblocking(False)
            while True:
                readable, writable, _ = select.select([client], [client] if rest else [], [], 10)
                self.assertTrue(readable or writable, "stuck")
                if writable:
                    rest = rest[client.send(rest):]
                if readable:
                    piece = client.recv(1 << 16)
                    if not piece:
                        break
                    received += piece
        self.assertEqual([(status, body) for status, _, body in answers(received)], [(200, b"hello")] * count)

    def test_byte_by_byte(self):
        for request in (self.get(PATH), self.post(EVAL), chunked(whole(";a", "X: y\r\n"))):
            self.assertEqual([status for status, _, _ in self.send(request, pieces=1)], [200])

    def test_clients_that_stop_in_the_middle(self):
        for request in (self.get(PATH), self.post(EVAL), chunked(whole()), self.get("/files/large.txt")):
            data = self.fill(request)
            for cut in sorted({0, 1, 5, len(data) // 2, len(data) - 3, len(data) - 1}):
                self.assertEqual(self.exchange(data[:cut], finish=True), b"", cut)
                with self.connect() as client:
                    client.sendall(data[:cut])
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            for _ in range(20):  # gone when the answer comes
                with self.connect() as client:
                    client.sendall(data)
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            found = self.send(data, finish=True)
            self.assertEqual([status for status, _, _ in found], [200], "only finished sending")


if __name__ == "__main__":
    unittest.main()
