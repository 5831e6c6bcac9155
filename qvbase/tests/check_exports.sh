#!/usr/bin/env bash
# Checks with nm that libqvbase.so exports the kit's plain-C functions under
# their undecorated names and its classes, and hides its internals.
set -euo pipefail
lib="$1"
# Read nm's output once: grep -q in a pipe would end nm early (SIGPIPE), which
# pipefail reports as a failure.
raw="$(nm -D --defined-only "$lib")"
demangled="$(nm -DC --defined-only "$lib")"

fail=0
expect_c() {
  if ! grep -qE "^[0-9a-f]+ T $1\$" <<<"$raw"; then
    echo "missing exported C function: $1"; fail=1
  fi
}
expect_cxx() {
  if ! grep -qF "$1" <<<"$demangled"; then
    echo "missing exported C++ symbol: $1"; fail=1
  fi
}

for f in ResetTickCountBase get_tick_count Notify2Backsvr ReadFromNotify; do expect_c "$f"; done
for s in "CConfigReader::GetIntParam" "CLogWrapper::WriteLog" "CDataPackage::Read" \
         "CUtilAPI::MD5" "CTimeValueWrapper::GetTimeOfDay" "CRelativeTimeStamp::Instance" \
         "CConditionVarWrapper::Wait" "CQVAutoBuf::Write" "CQVFileFactory::CreateQVFile" \
         "CCleanBase::CleanAll" "CCleanBase::s_header" "vtable for CCleanBase" \
         "CAtomicOperationT<CMutexWrapper>::InitFunctions"; do
  expect_cxx "$s"
done
# Internals stay hidden.
if grep -q "qvbase::" <<<"$demangled"; then
  echo "internal qvbase:: symbols are exported"; fail=1
fi
if [ "$fail" -eq 0 ]; then echo "exports as expected"; fi
exit $fail
