#!/bin/sh
# libqvsdk.so exports exactly the functions of its public header: every defined dynamic
# symbol counts, whatever its kind (code, data, weak, unique, indirect).
set -eu
expected="ClearVodDownloadEnv CreateVodDownload DestroyVodDownload InitVodDownloadEnv SetVodDownloadCaFile SetVodDownloadScheme"
actual=$(nm -D --defined-only "$1" | awk 'NF >= 3 {print $3}' | sort | tr '\n' ' ' | sed 's/ $//')
if [ "$actual" != "$expected" ]; then
  echo "exports differ: got [$actual], expected [$expected]"
  exit 1
fi
echo "1 passed, 0 failed"
