"""check.py FILE OLD NEW: whether FILE is byte for byte OLD or NEW and independent readers open
it (mutagen; metaflac for FLAC; exiftool for the INFO list of WAV, which mutagen does not read)
with the title it should have. A WAV file tagged in place may also be killed between its writes:
then its audio bytes must be the old ones and its title the old or the new. Prints "old", "new"
or "broken: <why>"."""
import struct
import subprocess
import sys

import mutagen


def title(tags):
    for key in ("TIT2", "title", "TITLE", "INAM"):
        if tags is not None and key in tags:
            value = tags[key]
            return str(value[0] if isinstance(value, list) else value.text[0] if hasattr(value, "text") else value)
    return None


def wav_data(content):
    """The data chunk of a RIFF file, walked by the file's length."""
    pos = 12
    while pos + 8 <= len(content):
        size = struct.unpack_from("<I", content, pos + 4)[0]
        if content[pos:pos + 4] == b"data":
            return content[pos:pos + 8 + size]
        pos += 8 + size + size % 2
    return None


def wav_title(path):
    read = subprocess.run(["exiftool", "-s3", "-RIFF:Title", path], capture_output=True, text=True)
    return read.stdout.strip() or None


def main(path, old, new):
    with open(path, "rb") as f:
        content = f.read()
    old_content = open(old, "rb").read()
    which = "old" if content == old_content else "new" if content == open(new, "rb").read() else None
    if which is None and path.endswith(".wav") and wav_data(content) == wav_data(old_content) is not None:
        found = wav_title(path)
        which = "old" if found == wav_title(old) else "new" if found == wav_title(new) else None
    if which is None:
        return "broken: neither the old bytes nor the new"
    try:
        audio = mutagen.File(path)
    except Exception as error:  # noqa: BLE001 (any failure of the reader counts)
        return f"broken: mutagen: {error}"
    if audio is None or audio.info.length <= 0:
        return "broken: mutagen finds no audio"
    if path.endswith(".flac"):
        listed = subprocess.run(["metaflac", "--list", path], capture_output=True)
        if listed.returncode != 0:
            return "broken: metaflac: " + listed.stderr.decode(errors="replace").strip()
    if path.endswith(".wav"):
        found = wav_title(path)
    else:
        found = title(audio.tags)
    if which == "new" and not (found or "").startswith("New title"):
        return f"broken: the new file's title reads {found!r}"
    return which


print(main(*sys.argv[1:4]))
