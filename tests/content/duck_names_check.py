"""Independent check of replacement names and hashes for the texture-pack tests.

Reads a case file written by the C++ test and recomputes every hash with Debian's
python3-xxhash (xxh3_64 over the same bytes) and checks every name against the canonical
name grammar. Prints one line per mismatch; exits 1 when there was any.

Case lines:
  words <hex of the little-endian bytes> <hash the runtime computed, hex>
  rect <x> <y> <w> <h> <hash, hex>      (over the VRAM file given as the second argument)
  name <canonical name>
"""
import re
import sys

import xxhash

NUMBER = r"(?:0|[1-9][0-9]*)"
SIZE = r"[1-9][0-9]*x[1-9][0-9]*"
HASH = r"[0-9A-F]{16}"
PALETTED = re.compile(
    rf"^tex(?:upload|page)-(?:ST)?P[48]-{HASH}-{HASH}-{SIZE}-{NUMBER}-{NUMBER}-{SIZE}-P{NUMBER}-{NUMBER}$")
DIRECT = re.compile(rf"^tex(?:upload|page)-(?:ST)?C16-{HASH}-{SIZE}-{NUMBER}-{NUMBER}-{SIZE}$")


def main():
    cases_path, vram_path = sys.argv[1], sys.argv[2]
    with open(vram_path, "rb") as f:
        vram = f.read()
    bad = 0
    checked = 0
    with open(cases_path) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            checked += 1
            if parts[0] == "words":
                data = bytes.fromhex(parts[1]) if len(parts) == 3 else b""
                want = xxhash.xxh3_64_intdigest(data)
                got = int(parts[-1], 16)
            elif parts[0] == "rect":
                x, y, w, h = (int(v) for v in parts[1:5])
                data = b"".join(vram[((y + r) * 1024 + x) * 2:((y + r) * 1024 + x + w) * 2] for r in range(h))
                want = xxhash.xxh3_64_intdigest(data)
                got = int(parts[5], 16)
            elif parts[0] == "name":
                if not (PALETTED.match(parts[1]) or DIRECT.match(parts[1])):
                    print("not canonical:", parts[1])
                    bad += 1
                continue
            else:
                print("unknown case:", line.strip())
                bad += 1
                continue
            if want != got:
                print(f"hash mismatch ({line.strip()[:60]}...): xxhash {want:016X}")
                bad += 1
    if checked == 0:
        print("no cases")
        bad += 1
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
