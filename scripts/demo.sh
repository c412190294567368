#!/usr/bin/env bash
# Builds Kalvero and rescues the deleted files of the bundled sample volume.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j2

sample=build/sample-ntfs.img
[ -f "$sample" ] || xz -dkc samples/sample-ntfs.img.xz > "$sample"
sha_before=$(sha256sum "$sample" | cut -d' ' -f1)

echo "== Deleted files found on the sample volume =="
./build/cli/kalvero-cli list "$sample"
echo
echo "== Recovering all of them into build/recovered =="
rm -rf build/recovered
./build/cli/kalvero-cli recover "$sample" build/recovered --all --log build/recovered.log
[ "$(sha256sum "$sample" | cut -d' ' -f1)" = "$sha_before" ] && echo "The sample volume is unchanged."
