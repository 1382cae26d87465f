#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets: tiny valid inputs of each
reader, one folder a target, below the folder given as argument."""
import json
import os
import struct
import sys
import zlib

out = sys.argv[1]
seeds = {}


def add(target, name, data):
    if isinstance(data, str):
        data = data.encode()
    seeds.setdefault(target, {})[name] = data


s3 = {"endpoint": "https://s3.example.com", "bucket": "photos", "region": "eu-west-1",
      "accessKeyId": "AKID", "secretAccessKey": "secret", "destId": "d1"}
image = {"id": "0b7e4c1a-55f3-4c7e-9d1e-3f1f5a1e2b3c", "format": "jpg", "version": 2,
         "mediaType": "video", "videoRenditions": "360,1080"}
backup = dict(image, originalBytes=1234)
session = {"id": "s1", "images": [backup]}
wm = {"enabled": True, "text": "© Studio", "font": "inter", "color": "#ffcc00", "opacity": 0.5,
      "sizePercent": 4, "position": "bottom-right", "rotationDeg": 0, "tile": False}
full = {"destConfig": s3, "s3Config": s3, "sourceConfig": s3, "s3Configs": [s3, list(s3.values())],
        "accountPrefix": "acct", "destDir": "/tmp/x", "level": "thumb", "sessionId": "s1",
        "uuid": image["id"], "variant": "web", "version": 3, "images": [image], "sessions": [session],
        "filePaths": ["/tmp/a.jpg"], "missingFiles": ["acct/%s/v2/web.jpg" % image["id"]],
        "missingKeys": ["k"], "uuids": [image["id"]], "watermark": wm, "batch": "b", "atMs": 1500,
        "imagePath": "/tmp/a.jpg", "url": "https://x/y.mp4"}
for i in range(16):
    add("fuzz_args", "full%02d" % i, bytes([i]) + json.dumps(full).encode())
add("fuzz_args", "empty", b"\x01{}")
add("fuzz_args", "array", b"\x02[1,2]")

add("fuzz_watermark_config", "map", json.dumps(wm))
add("fuzz_watermark_config", "array", json.dumps(list(wm.values())))
add("fuzz_watermark_config", "partial", '{"enabled":true,"text":"x"}')

add("fuzz_s3_records", "s3", json.dumps(s3))
add("fuzz_s3_records", "s3_array", json.dumps(list(s3.values())))
add("fuzz_s3_records", "image", json.dumps(image))
add("fuzz_s3_records", "image_array", json.dumps(list(image.values())))
add("fuzz_s3_records", "session", json.dumps(session))
add("fuzz_s3_records", "sessions", json.dumps([session, ["s2", [list(backup.values())]]]))

ns = ' xmlns="http://s3.amazonaws.com/doc/2006-03-01/"'
add("fuzz_s3_xml", "listing", b"\x01" + (
    '<?xml version="1.0"?><ListBucketResult%s><Name>b</Name><IsTruncated>true</IsTruncated>'
    '<Contents><Key>p/a/v1/original.jpg</Key><Size>12</Size></Contents>'
    '<Contents><Key>p/b</Key><Size>-3</Size></Contents>'
    '<NextContinuationToken>tok</NextContinuationToken></ListBucketResult>' % ns).encode())
add("fuzz_s3_xml", "listing_end", b"\x01" + (
    '<ListBucketResult%s><IsTruncated>false</IsTruncated><KeyCount>1</KeyCount>'
    '<Contents><Key>x</Key><Size>99999999999999999999</Size></Contents></ListBucketResult>' % ns).encode())
add("fuzz_s3_xml", "multipart", b"\x01" + (
    '<InitiateMultipartUploadResult%s><Bucket>b</Bucket><Key>k</Key><UploadId>up1</UploadId>'
    '</InitiateMultipartUploadResult>' % ns).encode())
add("fuzz_s3_xml", "complete", b"\x01" + (
    '<CompleteMultipartUploadResult><Location>l</Location><ETag>"e"</ETag></CompleteMultipartUploadResult>').encode())
add("fuzz_s3_xml", "error_in_ok", b"\x01" + (
    '<Error><Code>InternalError</Code><Message>We encountered an internal error.</Message></Error>').encode())
add("fuzz_s3_xml", "delete", b"\x01" + (
    '<DeleteResult%s><Deleted><Key>a</Key></Deleted><Error><Key>b</Key><Code>AccessDenied</Code>'
    '<Message>Access Denied</Message></Error></DeleteResult>' % ns).encode())
add("fuzz_s3_xml", "error403", b"\x02" + (
    '<?xml version="1.0" encoding="UTF-8"?><Error><Code>SignatureDoesNotMatch</Code>'
    '<Message>The request signature we calculated does not match.</Message><RequestId>1</RequestId></Error>').encode())
add("fuzz_s3_xml", "error404", b"\x00<Error><Code>NoSuchBucket</Code><Message>gone</Message></Error>")

probe = (
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mov':\n"
    "  Metadata:\n"
    "    major_brand     : qt  \n"
    "    creation_time   : 2024-06-01T12:00:00.000000Z\n"
    "    com.apple.quicktime.location.ISO6709: +48.8566+002.3522+035.000/\n"
    "    com.apple.quicktime.make: Apple\n"
    "    com.apple.quicktime.model: iPhone 15 Pro\n"
    "  Duration: 00:00:12.34, start: 0.000000, bitrate: 8000 kb/s\n"
    "  Stream #0:0[0x1](und): Video: hevc (Main) (hvc1 / 0x31637668), yuv420p(tv, bt709), 1920x1080, "
    "7800 kb/s, 29.97 fps, 29.97 tbr, 600 tbn (default)\n"
    "    Metadata:\n"
    "      rotate          : 90\n"
    "    Side data:\n"
    "      displaymatrix: rotation of -90.00 degrees\n"
    "  Stream #0:1[0x2](und): Audio: aac (LC), 44100 Hz, stereo, fltp, 160 kb/s (default)\n"
    "At least one output file must be specified\n")
add("fuzz_probe", "clip", probe)
add("fuzz_probe", "nostream", "  Duration: N/A, bitrate: N/A\n")

uid = image["id"]
add("fuzz_keys", "prefixed", "acct\nacct/%s/v2/web.jpg" % uid)
add("fuzz_keys", "bare", "\n%s/v12/video_1080.mp4" % uid)
add("fuzz_keys", "climb", "acct\nacct/../v1/x")
add("fuzz_keys", "id", uid)

add("fuzz_host_path", "plain", "vantel2-file://localhost/home/ana/Pictures/a%20b.jpg?x=1#f")
add("fuzz_host_path", "whole", "vantel2-file://localhost/%2Fhome%2Fana%2Fc%C3%A9.jpg")
add("fuzz_host_path", "bad", "vantel2-file://localhost/a%2")

for i, h in enumerate(["bytes=0-99", "bytes=100-", "bytes=-500", "bytes=0-0,5-9", "items=1-2",
                       "bytes=18446744073709551615-", "bytes = 5 - 9"]):
    add("fuzz_host_range", "r%d" % i, struct.pack("<Q", 1000 + (i & ~1)) + h.encode())


# Images with a little camera data: TIFF bytes (little endian) with Make,
# Model, an Exif IFD (ISO, date) and a GPS IFD, inside each container.
def tiff():
    def entry(tag, typ, count, value):
        return struct.pack("<HHI", tag, typ, count) + value
    make, model = b"Canon\0", b"EOS R5\0"
    date = b"2024:06:01 12:00:00\0"
    # layout: header(8) ifd0 at 8 with 4 entries
    ifd0_n, exif_n, gps_n = 4, 2, 4
    ifd0_size = 2 + 12 * ifd0_n + 4
    exif_off = 8 + ifd0_size
    exif_size = 2 + 12 * exif_n + 4
    gps_off = exif_off + exif_size
    gps_size = 2 + 12 * gps_n + 4
    data_off = gps_off + gps_size
    blob = b""
    def put(b):
        nonlocal blob
        off = data_off + len(blob)
        blob += b
        return off
    make_off, model_off, date_off = put(make), put(model), put(date)
    lat_off = put(struct.pack("<6I", 48, 1, 51, 1, 2400, 100))
    lon_off = put(struct.pack("<6I", 2, 1, 21, 1, 800, 100))
    ifd0 = struct.pack("<H", ifd0_n) + entry(0x010F, 2, len(make), struct.pack("<I", make_off)) \
        + entry(0x0110, 2, len(model), struct.pack("<I", model_off)) \
        + entry(0x8769, 4, 1, struct.pack("<I", exif_off)) \
        + entry(0x8825, 4, 1, struct.pack("<I", gps_off)) + b"\0\0\0\0"
    exif = struct.pack("<H", exif_n) + entry(0x8827, 3, 1, struct.pack("<HH", 400, 0)) \
        + entry(0x9003, 2, len(date), struct.pack("<I", date_off)) + b"\0\0\0\0"
    gps = struct.pack("<H", gps_n) + entry(1, 2, 2, b"N\0\0\0") + entry(2, 5, 3, struct.pack("<I", lat_off)) \
        + entry(3, 2, 2, b"E\0\0\0") + entry(4, 5, 3, struct.pack("<I", lon_off)) + b"\0\0\0\0"
    return b"II*\0" + struct.pack("<I", 8) + ifd0 + exif + gps + blob


t = tiff()
jpeg = b"\xff\xd8" + b"\xff\xe1" + struct.pack(">H", len(t) + 8) + b"Exif\0\0" + t + \
    b"\xff\xc0\x00\x0b\x08\x00\x10\x00\x10\x01\x01\x11\x00" + b"\xff\xd9"


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


png = b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0)) + \
    png_chunk(b"eXIf", t) + png_chunk(b"IDAT", zlib.compress(b"\0\0\0\0")) + png_chunk(b"IEND", b"")
vp8x = b"VP8X" + struct.pack("<I", 10) + bytes([0x08, 0, 0, 0]) + b"\0\0\0" + b"\0\0\0"
exifc = b"EXIF" + struct.pack("<I", len(t)) + t + (b"\0" if len(t) % 2 else b"")
webp_body = b"WEBP" + vp8x + exifc
webp = b"RIFF" + struct.pack("<I", len(webp_body)) + webp_body
ftyp = b"ftypheic" + b"\0\0\0\0" + b"mif1heic"
heif = struct.pack(">I", 8 + len(ftyp)) + ftyp
add("fuzz_exif", "jpeg", b"\x00" + jpeg)
add("fuzz_exif", "png", b"\x01" + png)
add("fuzz_exif", "tiff", b"\x02" + t)
add("fuzz_exif", "webp", b"\x03" + webp)
add("fuzz_exif", "heif", b"\x04" + heif)
add("fuzz_exif", "jpeg_as_png", b"\x01" + jpeg)

for target, files in seeds.items():
    d = os.path.join(out, target)
    os.makedirs(d, exist_ok=True)
    for name, data in files.items():
        with open(os.path.join(d, name), "wb") as f:
            f.write(data)
