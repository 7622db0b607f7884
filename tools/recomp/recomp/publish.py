"""Publishing the files a runtime reads: whole or not at all, and with a record of each library.

A file is written under a temporary name, synced, renamed over its final name and the folder
synced, so a reader (or the next start after a power loss) finds the old file or the whole new
one. A library's size and SHA-256 are published as one line ("# quillmere module bytes=..
sha256=.."), in a shard's manifest or in the file beside a BIOS module, which the runtime checks
before it maps the library."""
import hashlib
import os


def module_record(data):
    """The line that records a library's size and SHA-256, without a line end."""
    return f"# quillmere module bytes={len(data)} sha256={hashlib.sha256(data).hexdigest()}"


def write_synced(path, data):
    """Writes data (bytes) to path and syncs it to disk."""
    with open(path, "wb") as fh:
        fh.write(data)
        fh.flush()
        os.fsync(fh.fileno())


def publish(tmp, final):
    """Renames the synced file tmp over final and syncs the folder, so the rename is kept."""
    os.replace(tmp, final)
    fd = os.open(os.path.dirname(final), os.O_RDONLY)
    try:
        os.fsync(fd)
    finally:
        os.close(fd)
