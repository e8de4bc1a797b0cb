#!/usr/bin/env bash
# The Windows build: cross-built with mingw-w64 (warnings as errors) and run
# under Wine in a private prefix. Wine's key storage service is partial (in
# Wine 8 it can neither open a stored key nor create an ECDSA key), so the
# commands that need a key are checked for the result protocol only. The
# .exe's version resource, manifest and PE header are read back too.
set -euo pipefail
scripts/deps.sh windows

# The mingw presets (in build/mingw): the toolchain file, warnings as errors,
# Wine as the emulator that ctest runs the tests with; they run once the Wine
# prefix is made.
build=build/mingw
exe=$PWD/$build/ardo-keychain-win.exe

work=$(mktemp -d)
# Everything Wine writes stays in the temp dir: its prefix, its server
# directory, and what it would put under HOME.
export HOME="$work" WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# wineserver keeps its socket directory under TMPDIR.
export TMPDIR="$work"
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
cleanup() {
  timeout 30 wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Every Wine run in this stage shares one session. Debian's wineserver
# wrapper starts the server with -p0: it ends when its last process does,
# about a second after each run, so a run could start a new session (and
# wineboot) or meet a server on its way out. This server stays until the
# cleanup's wineserver -k. The session's own processes (services and the
# like) start with wineboot below and keep its descriptors, as the server
# keeps its own: files and /dev/null, not a pipe that ctest or a caller
# waits on.
mkdir "$WINEPREFIX"
wineserver -p </dev/null >"$work/wineserver.log" 2>&1

# A new prefix takes a while; bound it, and show its log only on failure.
if ! timeout 300 wineboot --init </dev/null >"$work/wineboot.log" 2>&1; then
  cat "$work/wineserver.log" "$work/wineboot.log" >&2
  echo "wineboot failed" >&2
  exit 1
fi

# shellcheck source=scripts/lib/checks.sh
source scripts/lib/checks.sh

# The build, the Windows tests and the system test (the test preset is
# verbose). What Wine cannot do is skipped, and every skip must say why: the
# reasons are shown here.
if ! cmake --workflow --preset mingw >"$work/ctest.log" 2>&1; then
  cat "$work/ctest.log" >&2
  fail "the build, or the GoogleTest suites under Wine"
fi
[[ -f $exe ]] || { echo "no $exe" >&2; exit 1; }
# Each suite must have run: without GoogleTest's sources none is built.
for suite in windows_tests handler_tests windows_system_tests; do
  grep -qE "Test +#[0-9]+: $suite \.+ +Passed" "$work/ctest.log" || fail "$suite did not run and pass"
done
grep -E '^[0-9]+: \[==========\]|^[0-9]+: \[  (PASSED|SKIPPED) *\] [0-9]' "$work/ctest.log" || true
while IFS= read -r reason; do
  reason=${reason#*: }
  [[ -n ${reason// /} && $reason != \[* ]] || fail "a test skipped without a reason"
  echo "  skipped: $reason"
done < <(grep -A1 -E '^[0-9]+: .*: Skipped$' "$work/ctest.log" | grep -v -E ': Skipped$|^--$')

# What the .exe says it is. The PE header names Windows 10 (objdump), and
# pefile, a reader that is not the toolchain's, finds the version resource
# with project()'s version and the manifest: well-formed XML, asInvoker,
# Windows 10 and 11 (one GUID) supported.
subsystem=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/^MajorSubsystemVersion/ {major=$2}
  /^MinorSubsystemVersion/ {minor=$2} END {print major "." minor}')
[[ $subsystem == 10.0 ]] || fail "the PE header's subsystem version is $subsystem, not 10.0"
version=$(sed -n 's/^project(ardo-keychain-win VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if ! /usr/bin/python3 - "$exe" "$version" <<'PYTHON'; then
import sys
import xml.etree.ElementTree as ElementTree

import pefile

exe, version = sys.argv[1], sys.argv[2]
pe = pefile.PE(exe)
failures = []
strings = {}
for info in getattr(pe, "FileInfo", [[]])[0]:
    if info.Key == b"StringFileInfo":
        for table in info.StringTable:
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
want = {
    "FileVersion": version,
    "ProductVersion": version,
    "ProductName": "ardo-keychain-win",
    "OriginalFilename": "ardo-keychain-win.exe",
}
for key, value in want.items():
    if strings.get(key) != value:
        failures.append(f"VERSIONINFO {key} is {strings.get(key)!r}, want {value!r}")
for key in ("FileDescription", "CompanyName", "LegalCopyright"):
    if not strings.get(key):
        failures.append(f"VERSIONINFO has no {key}")
fixed = pe.VS_FIXEDFILEINFO[0] if hasattr(pe, "VS_FIXEDFILEINFO") else None
numbers = [int(part) for part in version.split(".")]
if fixed is None or (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                     fixed.FileVersionLS >> 16) != tuple(numbers):
    failures.append("the fixed file version is not project()'s")

resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
manifests = [entry for entry in (resources.entries if resources else [])
             if entry.id == pefile.RESOURCE_TYPE["RT_MANIFEST"]]
if not manifests:
    failures.append("no manifest")
else:
    ids = [entry.id for entry in manifests[0].directory.entries]
    if ids != [1]:
        failures.append(f"manifest resource ids {ids}, want [1] (the process's own)")
    data = manifests[0].directory.entries[0].directory.entries[0].data.struct
    root = ElementTree.fromstring(pe.get_data(data.OffsetToData, data.Size))
    v3 = "{urn:schemas-microsoft-com:asm.v3}"
    levels = [e.get("level") for e in root.iter(v3 + "requestedExecutionLevel")]
    if levels != ["asInvoker"]:
        failures.append(f"requestedExecutionLevel {levels}, want asInvoker")
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    systems = [e.get("Id") for e in root.iter(compat + "supportedOS")]
    if "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" not in systems:
        failures.append(f"supportedOS {systems} lacks Windows 10 and 11")
for failure in failures:
    print("  " + failure, file=sys.stderr)
print(f"  {exe.rsplit('/', 1)[-1]}: {strings.get('ProductName')} {strings.get('FileVersion')}, "
      f"manifest {'found' if manifests else 'missing'}")
sys.exit(1 if failures else 0)
PYTHON
  fail "the .exe's version resource or manifest (above)"
fi

# Wine gives a process a working console only when it starts on a terminal,
# so the console test (skipped under ctest) runs once more on script's
# pseudo-terminal, and must pass there, not skip.
console_test=WindowsOutputTest.ConsoleShowsTheArgumentsCharacters
if ! script -qec "timeout 120 wine $PWD/$build/tests/windows/windows_tests.exe \
    --gtest_filter=$console_test --gtest_color=no" "$work/console.log" </dev/null >/dev/null ||
  ! sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console.log" | tr -d ' \r' |
  grep -q "^\[OK\]$console_test"; then
  sed 's/\x1b\[[0-9;?]*[a-zA-Z]//g' "$work/console.log" | tr -d '\r' >&2
  fail "$console_test on a terminal"
fi

# Runs the program in the temp dir (which holds files, so a wildcard would
# expand if the runtime did that) and leaves out, err and code behind. Every
# command writes a line, so a run that leaves nothing on either stream and
# exit code 1 is not the program's answer but Wine failing to run it (with
# WINEDEBUG=-all Wine says nothing): such a run is made once more, and the
# log says so.
run() {
  local attempt
  for attempt in 1 2; do
    (cd "$work" && timeout 60 wine "$exe" "$@" >"$work/out" 2>"$work/err") && code=0 || code=$?
    [[ $code -eq 1 && ! -s $work/out && ! -s $work/err ]] || return 0
    [[ $attempt -eq 2 ]] || echo "  [$*]: no output at all, exit code 1 (Wine); run again"
  done
}

# expect <stdout bytes> <stderr bytes> <exit code> <args...>; the bytes are
# printf formats.
expect() {
  local want_out=$1 want_err=$2 want_code=$3
  shift 3
  run "$@"
  printf "$want_out" >"$work/want_out"
  printf "$want_err" >"$work/want_err"
  cmp -s "$work/out" "$work/want_out" || fail "[$*] stdout: $(od -c "$work/out" | head -5)"
  cmp -s "$work/err" "$work/want_err" || fail "[$*] stderr: $(od -c "$work/err" | head -5)"
  [[ $code -eq $want_code ]] || fail "[$*] exit code $code, want $want_code"
}

# One well-formed result line, nothing on stderr, exit code 0 exactly for OK.
# Leaves the base64 text of an OK:<base64> line in $payload.
expect_protocol() {
  run "$@"
  payload=
  [[ -s "$work/err" ]] && fail "[$*] stderr: $(od -c "$work/err" | head -5)"
  local line
  line=$(cat "$work/out"; echo x)
  line=${line%x}
  if [[ ! $line =~ ^(OK|OK:[A-Za-z0-9+/]+=?=?|ERROR:[^$'\r\n']+)$'\r\n'$ ]]; then
    fail "[$*] not one result line: $(od -c "$work/out" | head -5)"
    return
  fi
  line=${line%$'\r\n'}
  if [[ $line == OK* ]]; then
    [[ $code -eq 0 ]] || fail "[$*] $line with exit code $code"
    payload=${line#OK:}
  else
    [[ $code -eq 1 ]] || fail "[$*] $line with exit code $code"
  fi
  echo "  $* -> ${line:0:60} (exit $code)"
}

usage='Usage: ardo-keychain-win <command> [args...]\r\nCommands: check, generate-key, public-key, sign, delete-key\r\n'
expect '' "$usage" 1
expect '' 'ERROR:Unknown command: bogus\r\n' 1 bogus
expect '' 'ERROR:Unknown command: \r\n' 1 ''
expect '' 'ERROR:Unknown command: Check\r\n' 1 Check
expect '' 'ERROR:Unknown command: *\r\n' 1 '*'
expect '' 'ERROR:Unknown command: %%s %%n\r\n' 1 '%s %n'
expect 'ERROR:Usage: sign <challenge> [reason]\r\n' '' 1 sign
expect 'OK\r\n' '' 0 check
expect 'OK\r\n' '' 0 delete-key

expect_protocol generate-key
generated=$payload
expect_protocol public-key
public=$payload
expect_protocol sign "challenge text" "reason"
signature=$payload
expect_protocol delete-key

# Where the service does more than Wine 8's, what it gives must be right.
spki_prefix=MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE
for key in "$generated" "$public"; do
  [[ -z $key || ( ${#key} -eq 124 && $key == "$spki_prefix"* ) ]] ||
    fail "not a P-256 public key: $key"
done
[[ -z $generated || -z $public || $generated == "$public" ]] ||
  fail "public-key differs from what generate-key printed"
if [[ -n $public && -n $signature ]]; then
  echo "$public" | base64 -d | openssl pkey -pubin -inform DER -out "$work/public.pem"
  echo "$signature" | base64 -d >"$work/signature.der"
  printf 'challenge text' >"$work/challenge"
  openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/signature.der" \
    "$work/challenge" >/dev/null || fail "the signature does not verify"
fi

checks_done Windows "Windows build: all checks passed"
