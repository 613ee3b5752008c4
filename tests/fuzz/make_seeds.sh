#!/usr/bin/env bash
# Makes the fuzzer's seed images in the folder given: FAT12, FAT16 and FAT32
# volumes with directories, short and long names and files of one and of
# several clusters, and partitioned disks (MBR and GPT). Trailing zeros are cut off, as
# the fuzz target reads zeros past the end of its input.
set -euo pipefail
out=${1:?usage: make_seeds.sh FOLDER}
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export MTOOLS_SKIP_CHECK=1

head -c 3000 /dev/zero | tr '\0' 'x' >"$work/three-k"
printf 'hello\r\nworld\r\n' >"$work/small"

# Fills the volume at IMAGE[@@OFFSET] with a small tree.
fill() {
    local target=$1
    mmd -i "$target" ::/DOCS ::/DOCS/Inner ::/'Long Directory Name'
    mcopy -i "$target" "$work/small" ::/README.TXT
    mcopy -i "$target" "$work/three-k" ::/DOCS/BIG.BIN
    mcopy -i "$target" "$work/small" ::/DOCS/Inner/'a file with a long name.text'
    mcopy -i "$target" "$work/small" ::/'Long Directory Name'/notes.txt
}

# Cuts trailing zero bytes off a file.
trim() {
    python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = open(path, 'rb').read().rstrip(b'\0')
open(path, 'wb').write(data)
PY
}

make_volume() {
    local name=$1 bits=$2 kibibytes=$3
    shift 3
    rm -f "$work/$name"
    mkfs.fat -C -F "$bits" -s 1 "$@" "$work/$name" "$kibibytes" >/dev/null
    fill "$work/$name"
    trim "$work/$name"
    mv "$work/$name" "$out/$name"
}

make_volume fat12.img 12 200
make_volume fat16.img 16 4096
make_volume fat32.img 32 34000 -f 1

# A disk of 864 sectors with two FAT12 partitions, at 64 and 464, in a
# partition table of the given sfdisk label and entry suffix.
make_partitioned() {
    local name=$1 label=$2 suffix=$3
    local disk=$work/$name
    truncate -s 1M "$disk"
    printf 'label: %s\nstart=64, size=400%s\nstart=464, size=400%s\n' "$label" "$suffix" "$suffix" |
        sfdisk --quiet --no-reread --no-tell-kernel "$disk"
    mkfs.fat -F 12 -s 1 --offset 64 "$disk" 200 >/dev/null 2>&1
    mkfs.fat -F 12 -s 1 --offset 464 "$disk" 200 >/dev/null 2>&1
    fill "$disk@@$((64 * 512))"
    # A GPT's backup table at the image's end is cut off: the fuzz target's
    # disk is larger than the seed anyway.
    truncate -s $((864 * 512)) "$disk"
    trim "$disk"
    mv "$disk" "$out/$name"
}

make_partitioned partitioned.img dos ", type=1"
make_partitioned gpt.img gpt ""
