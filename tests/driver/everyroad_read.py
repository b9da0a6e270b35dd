"""Reads the values out of a written XML record set or bulk file set, for
hs2_everyroad_test.cpp to compare with what the other roads delivered.

Usage: everyroad_read.py xml DOCUMENT
       everyroad_read.py bulk DATAFILE

Prints one line per record: the fields separated by tabs, each the
hexadecimal bytes of the value (text as UTF-8, binary raw) or "-" for NULL.
The files are parsed by their formats' rules here, independently of the
driver's own readers.
"""

import os
import sys
import xml.etree.ElementTree as ET

XS = "{http://www.w3.org/1999/XMLSchema}"
BINARY_WORDS = {"BINARY", "VARBINARY", "LONGVARBINARY"}
CHARACTER_WORDS = {"CHAR", "VARCHAR", "LONGVARCHAR", "UNICODE_CHAR", "UNICODE_VARCHAR", "UNICODE_LONGVARCHAR"}


def field(value):
    return "-" if value is None else value.hex()


def read_xml(path):
    root = ET.parse(path).getroot()
    if root.tag != XS + "table":
        sys.exit("unexpected root %s" % root.tag)
    schema = root.find(XS + "schema")
    record_type = [c for c in schema if c.get("name") == "recordType"][0]
    columns = []
    for element in record_type:
        kind = element.get("type")
        if kind is None:
            kind = element.find(XS + "simpleType").get("base")
        columns.append((element.get("name"), kind.startswith("binary")))
    for record in root.find(XS + "data").findall(XS + "record"):
        got = {value.tag[len(XS):]: value.text or "" for value in record}
        out = []
        for name, binary in columns:
            if name not in got:
                out.append(None)
            elif binary:
                out.append(bytes.fromhex(got[name]))
            else:
                out.append(got[name].encode("utf-8"))
        print("\t".join(field(v) for v in out))


def read_bulk(data_path):
    directory = os.path.dirname(data_path)
    base = data_path[:data_path.rfind(".")] if "." in os.path.basename(data_path) else data_path
    with open(base + ".xml", "rb") as f:
        root = ET.fromstring(f.read()[3:])
    codec = root.get("codepage")
    columns = []
    for element in list(root)[0]:
        word = element.get("datatype")
        lob_codec = element.get("externalfilecodepage") or element.get("sourcecodepage") or "UTF-8"
        columns.append((word, lob_codec))
    with open(data_path, "rb") as f:
        raw = f.read()
    marks = {"UTF-8": b"\xef\xbb\xbf", "UTF-16LE": b"\xff\xfe", "UTF-16BE": b"\xfe\xff"}
    mark = marks.get(codec, b"")
    if not raw.startswith(mark):
        sys.exit("no byte-order mark for %s" % codec)
    text = raw[len(mark):].decode(codec)
    lines = text.split("\n", 2)
    if len(lines) < 3 or not lines[0].startswith("// ") or not lines[1].startswith("// "):
        sys.exit("comment lines wrong: %r" % lines[:2])
    body = lines[2]
    records, fields = [], []
    i, n = 0, len(body)
    while i < n:
        if body[i] == '"':
            j = i + 1
            value = []
            while True:
                if j >= n:
                    sys.exit("unclosed quote at %d" % i)
                if body[j] == '"':
                    if body[j + 1:j + 2] == '"':
                        value.append('"')
                        j += 2
                        continue
                    j += 1
                    break
                value.append(body[j])
                j += 1
            fields.append(("text", "".join(value)))
            i = j
        else:
            j = i
            while j < n and body[j] not in ",\n":
                j += 1
            raw_field = body[i:j]
            if raw_field == "":
                fields.append(None)
            elif raw_field.startswith('{TW LOBFILE "'):
                name = raw_field[len('{TW LOBFILE "'):-2]
                if not raw_field.endswith('"}') or "/" in name:
                    sys.exit("bad LOB reference %r" % raw_field)
                with open(os.path.join(directory, name), "rb") as f:
                    fields.append(("lob", f.read()))
            else:
                fields.append(("plain", raw_field))
            i = j
        separator = body[i:i + 1]
        i += 1
        if separator == "\n":
            records.append(fields)
            fields = []
        elif separator != ",":
            sys.exit("bad separator %r at %d" % (separator, i))
    if fields:
        sys.exit("last record without its delimiter")
    for record in records:
        if len(record) != len(columns):
            sys.exit("a record of %d fields for %d columns" % (len(record), len(columns)))
        out = []
        for (word, lob_codec), value in zip(columns, record):
            if value is None:
                out.append(None)
                continue
            kind, content = value
            if kind == "lob":
                out.append(content if word in BINARY_WORDS else content.decode(lob_codec).encode("utf-8"))
            elif word in BINARY_WORDS:
                if not content.startswith("0x"):
                    sys.exit("binary field %r" % content[:40])
                out.append(bytes.fromhex(content[2:]))
            else:
                out.append(content.encode("utf-8"))
        print("\t".join(field(v) for v in out))


if sys.argv[1] == "xml":
    read_xml(sys.argv[2])
else:
    read_bulk(sys.argv[2])
