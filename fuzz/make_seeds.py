#!/usr/bin/env python3
"""Writes the seed corpus of each fuzz target (fuzz/corpus/<target>/) from small hand-made inputs shaped
like what pages send. Run again after changing it; the output is checked in."""
import io
import json
import pathlib
import struct
import zipfile

here = pathlib.Path(__file__).resolve().parent


def body(header: bytes, data: bytes, printer: dict) -> bytes:
    return struct.pack("<I", len(header) + len(data)) + header + data + json.dumps(printer).encode()


def zipped(entries: dict) -> bytes:
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, content in entries.items():
            archive.writestr(name, content)
    return out.getvalue()


PNG = bytes.fromhex("89504e470d0a1a0a0000000d4948445200000001000000010806000000"
                    "1f15c4890000000d49444154789c6360f8cf00000301010018dd8db40000000049454e44ae426082")
metadata = [{"file_name": "a.pdf", "copies": 2, "file_type": 5, "range": "1-2", "doc_name": "A"},
            {"file_name": "b.png", "copies": 1, "file_type": 0, "rotation": 1},
            {"file_name": "c.txt", "copies": 1, "file_content_type": 4}]
group = zipped({"metadata.json": json.dumps(metadata), "a.pdf": b"%PDF-1.4\n%%EOF\n", "b.png": PNG,
                "c.txt": json.dumps({"url": "https://printing.example/c.txt"})})

def job_group(bodies: list, metadata=None, count=None) -> bytes:
    region = b"".join(bodies)
    if metadata is None:
        metadata, at = [], 0
        for part in bodies:
            metadata.append({"startIndex": at, "endIndex": at + len(part) - 1})
            at += len(part)
    n = len(bodies) if count is None else count
    return struct.pack("<II", n, len(region)) + region + json.dumps(metadata).encode()


raw_job = body(b"PCC=2|", b"^XA^FDone^FS^XZ", {"type": 1, "name": "Zebra"})
seeds = {
    "text_message": [
        b'{"id": "1", "type": "ping", "data": "{\\"x\\": [1, \\"y\\"]}"}',
        b'{"id": 5, "type": "printers_list"}',
        b'{"type": "ping"}',
        b'{"id": "a\\"b", "type": "nope", "data": {"x": 1}}',
        b'[[[[[[[[[[1]]]]]]]]]]',
    ],
    "print_job_body": [
        body(b"PCC=2|", b"^XA^FO50,50^FDHello^FS^XZ", {"type": 1, "name": "Zebra"}),
        body(b'PCTAGS={"copies": 3, "doc_name": "label"}|', b"raw bytes", {"type": 0}),
        body(b"", group, {"type": 1, "name": "Office", "paper": "Custom.100x150mm", "use_default": True}),
        body(b"", b"data", {"type": 4, "address": "127.0.0.1", "port": 9100}),
    ],
    "print_job_group": [
        job_group([raw_job, body(b"", group, {"type": 0})]),
        job_group([raw_job], [{"startIndex": 0, "endIndex": 5}]),
        job_group([raw_job + b"\xff" * 8], [{"startIndex": 0, "endIndex": len(raw_job) - 1}]),
        job_group([], []),
        job_group([raw_job], [{"startIndex": -1, "endIndex": 70000}, {"startIndex": "x"}], count=2),
    ],
    "zip_reader": [group, zipped({"METADATA.JSON": "[]", "dir/": ""}), zipped({})],
    "printer_json": [json.dumps(p).encode() for p in [
        {"type": 0}, {"type": 1, "name": "Label printer", "tray": "Tray 1", "paper": "A4"},
        {"type": 2, "port": "/dev/lp0"}, {"type": 3, "port": "/dev/ttyS0", "baud_rate": 9600, "parity": 0},
        {"type": 4, "address": "printer.example", "port": 9100}, {"type": 5},
        {"type": 6, "address": "00:11:22:33:44:55", "channel": 1}, {"type": 1.5}]],
    "job_file_info": [json.dumps(metadata).encode(),
                      json.dumps([{"file_name": "x.jpg", "copies": 1, "file_type": 0, "dpi": 300,
                                   "paper": "Custom.4x6in", "manual_duplex": True}]).encode(),
                      b'{"a": {"file_name": "y.pdf", "copies": 0, "file_type": 5}}'],
    "page_text": [b"\x00" + b"1-3,5", b"\x03" + b"2,4,6", b"\xf5" + b"1 - 2, 3",
                  b"\x00" + b"Custom.100x150mm", b"\x08" + b"Custom.4.5x6in", b"\x10" + b"Custom.10x15cm"],
    "site_address": [b"https://localhost:8080", b"http://[::1]:9100/x", b"00:11:22:33:44:55",
                     b"ipp://user@printer.example:631/ipp/print", b"UVC Camera (046d:0825)", b"null",
                     b"shop.example:443"],
    "ipp_message": [json.dumps(r).encode() for r in [
        {"device_uri": "ipp://printer.example:631/ipp/print", "ipp_message": {"data": [1, 1, 0, 11, 0, 0, 0, 1, 3]}},
        {"device_uri": "ipps://printer.example/printers/a", "ipp_message": {"data": [257, 1.5, -1]},
         "user_name": "u", "password": "p"},
        {"device_uri": "http://127.0.0.1:8631/", "ipp_message": {"data": []}},
        {"device_uri": "ipp://[::1]/ipp", "ipp_message": {"data": ["x"]}},
        {"device_uri": "ipp://evil.example/#@printer.example:631/", "ipp_message": {"data": [1]}},
        {"device_uri": "ipp://u:p@printer.example:631/", "ipp_message": {"data": [1]}},
        {"device_uri": "ipp://printer.example%2fevil.example/", "ipp_message": {}}]],
}

for target, inputs in seeds.items():
    folder = here / "corpus" / target
    # Inputs that once failed (regression-*) stay; only the seeds are written again.
    folder.mkdir(parents=True, exist_ok=True)
    for old in folder.glob("seed-*"):
        old.unlink()
    for number, data in enumerate(inputs):
        (folder / f"seed-{number:02}").write_bytes(data)
