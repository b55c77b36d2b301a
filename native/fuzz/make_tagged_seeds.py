"""Writes fuzz seeds of the shapes other programs leave: a WAV with an ID3 chunk and no INFO list,
a WAV recording without samples, a FLAC behind an ID3v2 tag, an MP3 with an ID3v1 tag alone.

Run with Debian's /usr/bin/python3, which has mutagen: make_tagged_seeds.py SEEDS_DIR
(SEEDS_DIR holds wav_info/tone.wav, flac_tags/tone.flac and id3_tags/tone.mp3 already).
"""
import io
import struct
import sys

from mutagen import id3

seeds = sys.argv[1]


def chunk(cid, data):
    return cid + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def riff(body):
    return b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body


def id3_tag():
    tags = id3.ID3()
    for frame in (id3.TIT2(encoding=3, text=["Old"]), id3.TALB(encoding=3, text=["Album"]),
                  id3.TCON(encoding=3, text=["Techno"]), id3.TBPM(encoding=3, text=["120"])):
        tags.add(frame)
    out = io.BytesIO()
    tags.save(out, v2_version=4, padding=lambda info: 16)
    return out.getvalue()


wav = open(f"{seeds}/wav_info/tone.wav", "rb").read()
open(f"{seeds}/wav_info/id3-chunk.wav", "wb").write(riff(wav[12:] + chunk(b"id3 ", id3_tag())))
open(f"{seeds}/wav_info/no-samples.wav", "wb").write(riff(wav[12:36] + b"data" + struct.pack("<I", 0)))
flac = open(f"{seeds}/flac_tags/tone.flac", "rb").read()
open(f"{seeds}/flac_tags/behind-id3.flac", "wb").write(id3_tag() + flac)
mp3 = open(f"{seeds}/id3_tags/tone.mp3", "rb").read()
if mp3[:3] == b"ID3":  # lame's own tags go
    mp3 = mp3[10 + sum((b & 0x7f) << (7 * (3 - i)) for i, b in enumerate(mp3[6:10])):]
if mp3[-128:-125] == b"TAG":
    mp3 = mp3[:-128]
v1 = (b"TAG" + b"Old".ljust(30, b"\0") + b"Artist".ljust(30, b"\0") + b"Album".ljust(30, b"\0") + b"2019" +
      b"note".ljust(28, b"\0") + b"\0\x03\x12")
open(f"{seeds}/id3_tags/id3v1-only.mp3", "wb").write(mp3 + v1)
