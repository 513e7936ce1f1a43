#!/usr/bin/env bash
# Makes the Windows executable's icon from the launcher's picture: one .ico
# holding it as PNG images of 16, 24, 32, 48, 64 and 256 pixels square,
# scaled with netpbm (alpha kept).
#   scripts/windows-icon.sh PICTURE.png OUT.ico
set -euo pipefail
picture=$1 out=$2
sizes=(16 24 32 48 64 256)
work=$(mktemp -d "${TMPDIR:-/tmp}/qm4-icon-XXXXXX")
trap 'rm -rf "$work"' EXIT
for size in "${sizes[@]}"; do
  pngtopam -alphapam "$picture" | pamscale -width "$size" -height "$size" | pamrgbatopng >"$work/$size.png"
done
# Little-endian fields as printf escapes.
le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
{
  # The header: reserved, type 1 (icon), the number of images.
  printf "$(le16 0)$(le16 1)$(le16 ${#sizes[@]})"
  offset=$((6 + 16 * ${#sizes[@]}))
  for size in "${sizes[@]}"; do
    bytes=$(stat -c %s "$work/$size.png")
    # Width and height (0 means 256), no palette, reserved, one plane, 32 bits.
    printf "$(printf '\\x%02x' $((size & 255)))$(printf '\\x%02x' $((size & 255)))\\x00\\x00$(le16 1)$(le16 32)"
    printf "$(le32 "$bytes")$(le32 "$offset")"
    offset=$((offset + bytes))
  done
  for size in "${sizes[@]}"; do cat "$work/$size.png"; done
} >"$out.part"
mv "$out.part" "$out"
