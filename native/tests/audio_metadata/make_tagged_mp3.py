"""Writes copies of an MP3 whose tags hold frames of many kinds, as 2.3 and 2.4 (tagged-v23.mp3,
tagged-v24.mp3): inputs of the ID3 writer tests and fuzz seeds.

Run with Debian's /usr/bin/python3, which has mutagen: make_tagged_mp3.py SOURCE.mp3 OUT_DIR
"""
import shutil
import sys

from mutagen import id3

source, out = sys.argv[1], sys.argv[2]
frames = [
    id3.TALB(encoding=1, text=["Album"]),
    id3.TCON(encoding=0, text=["Rock", "Pop"]),
    id3.TXXX(encoding=3, desc="key", text=["value"]),
    id3.COMM(encoding=0, lang="eng", desc="note", text=["keep"]),
    id3.COMM(encoding=3, lang="eng", desc="", text=["old"]),
    id3.USLT(encoding=1, lang="eng", desc="", text="la la"),
    id3.APIC(encoding=0, mime="image/png", type=3, desc="cover", data=b"\x89PNG\r\n\x1a\n"),
    id3.POPM(email="a@b", rating=128, count=3),
    id3.PRIV(owner="owner", data=b"\x00\x01"),
    id3.UFID(owner="http://id", data=b"42"),
    id3.WOAR(url="http://artist"),
    id3.PCNT(count=7),
]
for version in (3, 4):
    target = f"{out}/tagged-v2{version}.mp3"
    shutil.copyfile(source, target)
    tags = id3.ID3()
    for frame in frames:
        tags.add(frame)
    tags.save(target, v2_version=version, padding=lambda info: 64)
