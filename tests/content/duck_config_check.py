"""Independent reading of a texture pack's config.yaml for the texture-pack tests.

Applies the pack's line rules (one level of "Key: value" settings, an "Aliases" block of
indented "name: path" lines, no YAML library) and prints what the pack should end up with:

  setting <name> <value>       every setting and the three cache limits, after the file
  note <text>                  every note, in order
  alias <canonical name> <path relative to the replacements folder>

Usage: duck_config_check.py <config.yaml> <replacements folder> [canonical names of loaded files...]
"""
import os
import re
import stat
import sys

MAX_BYTES = 1048576
MAX_LINE = 4096
NUMBERS = ["MaxVRAMWriteSplits", "MaxVRAMWriteCoalesceWidth", "MaxVRAMWriteCoalesceHeight",
           "DumpTextureWidthThreshold", "DumpTextureHeightThreshold", "DumpVRAMWriteWidthThreshold",
           "DumpVRAMWriteHeightThreshold"]
FLAGS = ["DumpTexturePages", "DumpFullTexturePages", "DumpTextureForceAlphaChannel",
         "DumpVRAMWriteForceAlphaChannel", "DumpC16Textures", "ReducePaletteRange", "ConvertCopiesToWrites",
         "ReplacementScaleLinearFilter"]
DEFAULTS = {"DumpTextureWidthThreshold": 16, "DumpTextureHeightThreshold": 16, "DumpVRAMWriteWidthThreshold": 128,
            "DumpVRAMWriteHeightThreshold": 128, "DumpVRAMWriteForceAlphaChannel": 1, "ReducePaletteRange": 1,
            "hash_cache_limit": 256, "authoring_budget": 64 << 20, "decode_budget": 64 << 20}
IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".webp")


def trim(text):
    return text.strip(" \t\r\n")


def unquote(text):
    text = trim(text)
    if len(text) >= 2 and text[0] == text[-1] and text[0] in "\"'":
        return text[1:-1]
    cut = text.find(" #")
    return trim(text[:cut]) if cut >= 0 else text


def number(text, limit, base=10):
    digits = "0123456789abcdefABCDEF" if base == 16 else "0123456789"
    if not text or any(c not in digits for c in text):
        return None
    value = int(text, base)
    return value if value <= limit else None


def image_extension(path):
    dot = path.rfind(".")
    return dot >= 0 and path[dot:].lower() in IMAGE_EXTENSIONS


def size(text):
    if "x" not in text:
        return None
    a, b = text.split("x", 1)
    a, b = number(a, 65535), number(b, 65535)
    return (a, b) if a and b else None


def canonical(name):
    """The canonical name of a replacement name, or None when it is not one."""
    if len(name.encode()) > 192 or "/" in name or "\\" in name:
        return None
    if "." in name:
        if not image_extension(name):
            return None
        name = name[:name.index(".")]
    p = name.split("-")
    if len(p) not in (7, 10) or p[0] not in ("texpage", "texupload"):
        return None
    mode = p[1]
    st = len(mode) > 2 and mode.startswith("ST")
    if st:
        mode = mode[2:]
    if mode not in ("P4", "P8", "C16"):
        return None
    fmt = ("P4", "P8", "C16").index(mode)
    if len(p[2]) != 16 or number(p[2], 2**64 - 1, 16) is None:
        return None
    h = number(p[2], 2**64 - 1, 16)
    ph, at = 0, 3
    if fmt != 2:
        if len(p) != 10 or len(p[3]) != 16 or number(p[3], 2**64 - 1, 16) is None:
            return None
        ph, at = number(p[3], 2**64 - 1, 16), 4
    elif len(p) != 7:
        return None
    src, ox, oy, dim = size(p[at]), number(p[at + 1], 65535), number(p[at + 2], 65535), size(p[at + 3])
    if src is None or ox is None or oy is None or dim is None:
        return None
    lo = hi = 0
    if fmt != 2:
        if not p[at + 4].startswith("P"):
            return None
        lo, hi = number(p[at + 4][1:], 2**32 - 1), number(p[at + 5], 2**32 - 1)
        if lo is None or hi is None or lo > 255 or hi > 255 or lo > hi or (fmt == 0 and hi >= 16):
            return None
    t = (4, 2, 1)[fmt]
    if not (1 <= src[0] <= 1024 and 1 <= src[1] <= 512) or (ox % t if fmt != 2 else 0) or (dim[0] % t if fmt != 2 else 0):
        return None
    if ox + dim[0] > src[0] * t or oy + dim[1] > src[1]:
        return None
    if p[0] == "texpage" and (src[1] != 256 or src[0] != (64, 128, 256)[fmt] or ox + dim[0] > 256):
        return None
    kind = p[0] + "-" + ("ST" if st else "") + mode
    geometry = f"{src[0]}x{src[1]}-{ox}-{oy}-{dim[0]}x{dim[1]}"
    if fmt == 2:
        return f"{kind}-{h:016X}-{geometry}"
    return f"{kind}-{h:016X}-{ph:016X}-{geometry}-P{lo}-{hi}"


def alias_path_usable(value):
    # Both path families are refused: a leading separator of either kind, a drive prefix and
    # a ".." element between separators of either kind.
    if not value or not image_extension(value) or value[0] in "/\\":
        return False
    if re.match(r"[A-Za-z]:", value):
        return False
    return ".." not in re.split(r"[/\\]", value)


def main():
    config, replacements, names = sys.argv[1], sys.argv[2], set(sys.argv[3:])
    settings = dict.fromkeys(NUMBERS + FLAGS, 0)
    settings.update(DEFAULTS)
    notes, aliases = [], []
    # A link that names nothing is no file, as nothing at the path is no file.
    if os.path.exists(config):
        mode = os.stat(config).st_mode
        kind = ("is a directory" if stat.S_ISDIR(mode) else "is a FIFO" if stat.S_ISFIFO(mode)
                else "is a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else None)
        if kind:
            notes.append("config.yaml " + kind)
        elif os.path.getsize(config) > MAX_BYTES:
            notes.append("config.yaml exceeds 1 MiB")
        else:
            with open(config, "rb") as f:
                lines = f.read().decode("latin-1").split("\n")
            if lines and lines[-1] == "":
                lines.pop()
            in_aliases = False
            i = 0
            while i < len(lines):
                line = lines[i]
                i += 1
                trimmed = trim(line)
                if not trimmed or trimmed[0] == "#":
                    continue
                if len(line) > MAX_LINE:
                    notes.append("oversized config.yaml line")
                    continue
                if ":" not in trimmed:
                    notes.append("unsupported config.yaml syntax")
                    continue
                key, value = trimmed.split(":", 1)
                key, value = unquote(key), unquote(value)
                if line[0] in " \t":
                    if not in_aliases:
                        notes.append("unsupported nested config.yaml option: " + key)
                        continue
                    name = canonical(key)
                    if name is None:
                        notes.append("invalid alias key")
                        continue
                    if value in ("|", "|-", ">", ">-"):
                        if i >= len(lines):
                            notes.append("unsupported alias block")
                            continue
                        following = lines[i]
                        i += 1
                        blanks = len(following) - len(following.lstrip(" \t"))
                        if blanks < len(following) and blanks < 4:
                            notes.append("unsupported alias block")
                            continue
                        value = trim(following)
                    if not alias_path_usable(value):
                        notes.append("unsupported alias path")
                    elif not os.path.isfile(os.path.join(replacements, value)):
                        notes.append("alias target missing")
                    elif name not in names:
                        names.add(name)
                        aliases.append((name, value))
                    continue
                in_aliases = key == "Aliases"
                if in_aliases:
                    continue
                if key in NUMBERS:
                    v = number(value, 65535)
                    if v is None:
                        notes.append("invalid config.yaml integer: " + key)
                    else:
                        settings[key] = v
                elif key in FLAGS:
                    v = {"1": 1, "true": 1, "yes": 1, "on": 1, "0": 0, "false": 0, "no": 0, "off": 0}.get(value.lower())
                    if v is None:
                        notes.append("invalid config.yaml boolean: " + key)
                    else:
                        settings[key] = v
                elif key in ("MaxHashCacheEntries", "MaxHashCacheVRAMUsageMB", "MaxReplacementCacheVRAMUsage"):
                    v = number(value, 2**32 - 1)
                    if v is None:
                        notes.append("invalid config.yaml cache limit: " + key)
                    elif key == "MaxHashCacheEntries":
                        settings["hash_cache_limit"] = min(v, 4096)
                    else:
                        settings["authoring_budget" if key == "MaxHashCacheVRAMUsageMB" else "decode_budget"] = min(v, 64) << 20
                else:
                    notes.append("unsupported config.yaml option: " + key)
    for name in sorted(settings):
        print("setting", name, settings[name])
    for note in notes:
        print("note", note)
    for name, path in aliases:
        print("alias", name, path)


if __name__ == "__main__":
    main()
