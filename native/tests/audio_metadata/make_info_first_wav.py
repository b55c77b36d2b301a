"""Writes a copy of a WAV file with an INFO list (title "Early") between its fmt and data
chunks, as some editors place it: the input of the WAV writer's copy road.

make_info_first_wav.py SOURCE.wav TARGET.wav
"""
import struct
import sys

source, target = sys.argv[1], sys.argv[2]
with open(source, "rb") as f:
    wav = f.read()
title = b"Early\0"
info = b"INFO" + b"INAM" + struct.pack("<I", len(title)) + title
listing = b"LIST" + struct.pack("<I", len(info)) + info
fmt_end = 12 + 8 + struct.unpack_from("<I", wav, 16)[0]  # sox writes fmt first, even-sized
body = wav[12:fmt_end] + listing + wav[fmt_end:]
with open(target, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)
