#!/usr/bin/env bats
# SPDX-License-Identifier: MIT
# The check scripts, each given what it must refuse: scripts/check-static.sh
# builds that each lack one thing it checks, scripts/check-windows.sh
# executables stripped, linked or patched to lack one, and
# scripts/release-tarball.sh a debian/changelog at another version, with and
# without dpkg-parsechangelog, scripts/check-commands.sh installs of the
# recipes with one fault each. Each is given what it must accept too, so that
# a refusal is the defect's. And the scripts themselves: executable, POSIX
# where they say /bin/sh, called as scripts/NAME.
#
# Builds go to build/script-checks (or CHAINSUM_SCRIPT_CHECKS_DIR); a later run
# brings them up to date. scripts/check-scripts.sh runs this suite.

bats_require_minimum_version 1.5.0

setup_file() {
  ROOT=$(cd "$BATS_TEST_DIRNAME/.." && pwd -P)
  WORK=${CHAINSUM_SCRIPT_CHECKS_DIR:-$ROOT/build/script-checks}
  mkdir -p "$WORK"
  export ROOT WORK
}

# variant NAME PRESET [CMAKE ARGS...]: the preset's build with ARGS in
# $WORK/NAME, brought up to date (configured afresh if its arguments changed).
variant() {
  local name=$1 preset=$2 dir=$WORK/$1
  shift 2
  if [[ $(cat "$dir.args" 2>/dev/null) != "$preset $*" ]]; then
    rm -rf "$dir"
    printf '%s\n' "$preset $*" >"$dir.args"
  fi
  if ! { cmake -S "$ROOT" --preset "$preset" -B "$dir" "$@" && cmake --build "$dir"; } >"$dir.log" 2>&1; then
    tail -n 30 "$dir.log"
    echo "the build $name failed (log: $dir.log)"
    return 1
  fi
}

# refuses MESSAGE COMMAND...: COMMAND exits with status 1 and says MESSAGE
# (a fixed string) on standard error.
refuses() {
  local message=$1 status=0
  shift
  "$@" >"$BATS_TEST_TMPDIR/out" 2>"$BATS_TEST_TMPDIR/err" || status=$?
  if ((status != 1)) || ! grep -qF -- "$message" "$BATS_TEST_TMPDIR/err"; then
    echo "expected status 1 and '$message' from: $*"
    echo "got status $status; standard error:"
    cat "$BATS_TEST_TMPDIR/err"
    return 1
  fi
}

# accepts COMMAND...: COMMAND exits with status 0.
accepts() {
  if ! "$@" >"$BATS_TEST_TMPDIR/out" 2>&1; then
    cat "$BATS_TEST_TMPDIR/out"
    echo "refused, but must accept: $*"
    return 1
  fi
}

need_root() {
  if (($(id -u) != 0)); then
    skip "check-static.sh runs the tool in an empty root: chroot needs root"
  fi
}

@test "check-static.sh accepts the release build, and refuses it unstripped, another build's, or a strip that strips nothing" {
  need_root
  variant release release
  accepts "$ROOT/scripts/check-static.sh" "$WORK/release"
  refuses "not $WORK/release/chainsum stripped" \
    "$ROOT/scripts/check-static.sh" "$WORK/release" "$WORK/release/chainsum"
  variant dynamic release -DCHAINSUM_STATIC=OFF
  mkdir "$BATS_TEST_TMPDIR/other"
  strip -o "$BATS_TEST_TMPDIR/other/crcsum" "$WORK/dynamic/crcsum"
  refuses "not $WORK/release/crcsum stripped" \
    "$ROOT/scripts/check-static.sh" "$WORK/release" "$BATS_TEST_TMPDIR/other/crcsum"
  # A build whose strip strips nothing.
  local dir=$WORK/release-copy-strip
  mkdir -p "$dir"
  cp "$WORK/release/chainsum" "$dir/"
  printf '%s\n' '#!/bin/sh' 'cp "$3" "$2"' >"$dir/strip"
  chmod +x "$dir/strip"
  sed "s|^CMAKE_STRIP:\([A-Z]*\)=.*|CMAKE_STRIP:\1=$dir/strip|" "$WORK/release/CMakeCache.txt" >"$dir/CMakeCache.txt"
  refuses "$dir/chainsum: not stripped" "$ROOT/scripts/check-static.sh" "$dir" "$dir/chainsum"
}

@test "check-static.sh refuses a build without each thing it checks, in chainsum and in crcsum" {
  need_root
  # Without CHAINSUM_HARDENING the flags below are all the build has.
  local bare=(-DCHAINSUM_HARDENING=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  local all='-fstack-protector-strong -D_FORTIFY_SOURCE=2' now=-Wl,-z,relro,-z,now
  # NAME|CHAINSUM'S MESSAGE|CRCSUM'S MESSAGE|CMAKE ARGS...
  local cases=(
    "dynamic|not static|not static|-DCHAINSUM_STATIC=OFF"
    "no-hardening|not a static PIE, though|not a static PIE, though|-DCHAINSUM_HARDENING=OFF"
    "no-pie|not a static PIE, though|not a static PIE, though|-DCMAKE_POSITION_INDEPENDENT_CODE=OFF"
    "no-canary|main calls no __stack_chk_fail|crcsum's code calls no __stack_chk_fail|-DCMAKE_CXX_FLAGS=-fno-stack-protector -D_FORTIFY_SOURCE=2|-DCMAKE_EXE_LINKER_FLAGS=$now"
    "no-fortify|main calls no __printf_chk or __fprintf_chk|crcsum's code calls no checked function|-DCMAKE_CXX_FLAGS=-fstack-protector-strong -U_FORTIFY_SOURCE|-DCMAKE_EXE_LINKER_FLAGS=$now"
    "lazy-binding|a dynamic section without BIND_NOW|a dynamic section without BIND_NOW|-DCMAKE_CXX_FLAGS=$all|-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,relro"
    "no-relro|no GNU_RELRO segment|no GNU_RELRO segment|-DCMAKE_CXX_FLAGS=$all|-DCMAKE_EXE_LINKER_FLAGS=-Wl,-z,norelro,-z,now"
  )
  local entry name message crcsum_message args
  for entry in "${cases[@]}"; do
    IFS='|' read -r -a args <<<"$entry"
    name=${args[0]} message=${args[1]} crcsum_message=${args[2]}
    args=("${args[@]:3}")
    # The cases from no-canary on are bare builds with flags of their own.
    [[ ${args[0]} != -DCMAKE_CXX_FLAGS=* ]] || args=("${bare[@]}" "${args[@]}")
    variant "$name" release "${args[@]}" || return 1
    refuses "$message" "$ROOT/scripts/check-static.sh" "$WORK/$name" || return 1
    # crcsum alone, stripped as the install strips it.
    mkdir -p "$BATS_TEST_TMPDIR/$name"
    strip -o "$BATS_TEST_TMPDIR/$name/crcsum" "$WORK/$name/crcsum"
    refuses "$crcsum_message" "$ROOT/scripts/check-static.sh" "$WORK/$name" "$BATS_TEST_TMPDIR/$name/crcsum" ||
      return 1
  done
}

# A stand-in for the tool, built as the release build is (static PIE, full
# RELRO, canary, FORTIFY), that prints the check value and the diagnostic that
# check-static.sh expects, unless made with -DNEEDS_ROOT_FILES (then it fails
# where /bin/sh is missing, as in an empty root), -DWRONG_SUM,
# -DWRONG_DIAGNOSTIC or -DUNCHECKED_PRINTF (main calls printf itself too).
stand_in() {
  local name=$1 dir=$WORK/stand-in-$1
  shift
  mkdir -p "$dir"
  cp "$WORK/release/CMakeCache.txt" "$dir/"
  cat >"$dir/stand-in.cpp" <<'EOF'
#include <unistd.h>

#include <cstdio>
#include <cstring>

#ifdef UNCHECKED_PRINTF
extern "C" int unchecked_printf(const char*, ...) __asm__("printf");
#endif

int main(int argc, char** argv) {
#ifdef UNCHECKED_PRINTF
  unchecked_printf("%s", "");
#endif
#ifdef NEEDS_ROOT_FILES
  if (access("/bin/sh", X_OK) != 0) return 3;
#endif
  const char* crc = argc == 5 ? argv[4] : "";
  if (strcmp(crc, "131da070") == 0) {
#ifdef WRONG_SUM
    printf("%d %s\n", 9, "cbf43927");
#else
    printf("%d %s\n", 9, "cbf43926");
#endif
    return 0;
  }
#ifdef WRONG_DIAGNOSTIC
  fprintf(stderr, "chainsum: %s is not a crc\n", crc);
#else
  fprintf(stderr, "chainsum: %s does not look like an crc\n", crc);
#endif
  return 1;
}
EOF
  local cxx strip
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  strip=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' "$dir/CMakeCache.txt")
  "$cxx" -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-all -fPIE -static-pie -Wl,-z,relro,-z,now "$@" \
    "$dir/stand-in.cpp" -o "$dir/chainsum"
  mkdir -p "$dir/shipped"
  "$strip" -o "$dir/shipped/chainsum" "$dir/chainsum"
}

@test "check-static.sh refuses a tool that needs more than an empty root, prints otherwise there, or calls printf" {
  need_root
  [[ -f $WORK/release/CMakeCache.txt ]] || variant release release
  stand_in plain
  # Outside the empty root every stand-in behaves.
  run "$WORK/stand-in-plain/chainsum" 4 9be3e0a3 5 131da070
  [ "$output" = "9 cbf43926" ]
  accepts "$ROOT/scripts/check-static.sh" "$WORK/stand-in-plain" "$WORK/stand-in-plain/shipped/chainsum"
  local entry name define message
  for entry in "needs-root-files|-DNEEDS_ROOT_FILES|failed in an empty root" \
    "wrong-sum|-DWRONG_SUM|printed '9 cbf43927' in an empty root" \
    "wrong-diagnostic|-DWRONG_DIAGNOSTIC|its diagnostic in an empty root was" \
    "unchecked-printf|-DUNCHECKED_PRINTF|main calls an unchecked printf"; do
    IFS='|' read -r name define message <<<"$entry"
    stand_in "$name" "$define"
    refuses "$message" "$ROOT/scripts/check-static.sh" "$WORK/stand-in-$name" "$WORK/stand-in-$name/shipped/chainsum" ||
      return 1
  done
}

# A stand-in for crcsum, built as the release build is, that prints each
# model's check value (from a table; it reads no file) and the diagnostic
# of a missing file that check-static.sh expects, unless made with
# -DWRONG_SUM (CRC-64/NVME's is wrong) or -DWRONG_DIAGNOSTIC. Its build
# directory has the link line that names its object, as CMake's has.
crcsum_stand_in() {
  local name=$1 dir=$WORK/crcsum-stand-in-$1
  shift
  mkdir -p "$dir/CMakeFiles/crcsum.dir" "$dir/shipped"
  cp "$WORK/release/CMakeCache.txt" "$dir/"
  cat >"$dir/stand-in.cpp" <<'EOF'
#include <errno.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  static const char* const values[][3] = {{"crc32", "cbf43926", "y/Q5Jg=="},
                                          {"crc32c", "e3069283", "4waSgw=="},
#ifdef WRONG_SUM
                                          {"crc64nvme", "ae8b14860a799889", "rosUhgp5mIg="}};
#else
                                          {"crc64nvme", "ae8b14860a799888", "rosUhgp5mIg="}};
#endif
  const char *model = "crc32", *name = "-";
  bool base64 = false;
  for (int i = 1; i < argc; i++) {
    if ((strcmp(argv[i], "-a") == 0 || strcmp(argv[i], "-j") == 0) && i + 1 < argc) {
      if (argv[i][1] == 'a') model = argv[i + 1];
      i++;
    } else if (strcmp(argv[i], "--base64") == 0) {
      base64 = true;
    } else {
      name = argv[i];
    }
  }
  if (strcmp(name, "-") != 0 && access(name, R_OK) != 0) {
#ifdef WRONG_DIAGNOSTIC
    fprintf(stderr, "crcsum: %s: cannot open\n", name);
#else
    fprintf(stderr, "crcsum: %s: %s\n", name, strerror(errno));
#endif
    return 1;
  }
  for (const auto& v : values) {
    if (strcmp(v[0], model) == 0) {
      printf("9 %s %s\n", base64 ? v[2] : v[1], name);
      return 0;
    }
  }
  return 1;
}
EOF
  local cxx strip
  cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$dir/CMakeCache.txt")
  strip=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' "$dir/CMakeCache.txt")
  "$cxx" -O2 -D_FORTIFY_SOURCE=2 -fstack-protector-all -fPIE "$@" -c "$dir/stand-in.cpp" -o "$dir/stand-in.o"
  "$cxx" -static-pie -Wl,-z,relro,-z,now "$dir/stand-in.o" -o "$dir/crcsum"
  printf '%s\n' "$cxx -static-pie stand-in.o -o crcsum" >"$dir/CMakeFiles/crcsum.dir/link.txt"
  "$strip" -o "$dir/shipped/crcsum" "$dir/crcsum"
}

@test "check-static.sh refuses a crcsum that prints a wrong check value or diagnostic in an empty root" {
  need_root
  [[ -f $WORK/release/CMakeCache.txt ]] || variant release release
  crcsum_stand_in plain
  accepts "$ROOT/scripts/check-static.sh" "$WORK/crcsum-stand-in-plain" "$WORK/crcsum-stand-in-plain/shipped/crcsum"
  local entry name define message
  for entry in "wrong-sum|-DWRONG_SUM|-a crc64nvme -j 4 /check printed '9 ae8b14860a799889 /check' in an empty root" \
    "wrong-diagnostic|-DWRONG_DIAGNOSTIC|its diagnostic in an empty root was 'crcsum: /nonexistent: cannot open'"; do
    IFS='|' read -r name define message <<<"$entry"
    crcsum_stand_in "$name" "$define"
    refuses "$message" "$ROOT/scripts/check-static.sh" "$WORK/crcsum-stand-in-$name" \
      "$WORK/crcsum-stand-in-$name/shipped/crcsum" || return 1
  done
}

need_mingw() {
  command -v x86_64-w64-mingw32-g++-posix >/dev/null || command -v x86_64-w64-mingw32-g++ >/dev/null ||
    skip "MinGW-w64 is missing (g++-mingw-w64-x86-64-posix)"
}

# fake_build NAME EXE STRIP: a build directory $WORK/NAME whose chainsum.exe
# is EXE and whose strip is the script STRIP (the windows build's others).
fake_build() {
  local dir=$WORK/$1
  mkdir -p "$dir"
  cp "$2" "$dir/chainsum.exe"
  printf '%s\n' '#!/bin/sh' "$3" >"$dir/strip"
  chmod +x "$dir/strip"
  sed "s|^CMAKE_STRIP:\([A-Z]*\)=.*|CMAKE_STRIP:\1=$dir/strip|" "$WORK/windows/CMakeCache.txt" >"$dir/CMakeCache.txt"
}

@test "check-windows.sh accepts the Windows build, and refuses it with each thing it checks missing" {
  need_mingw
  variant windows windows
  local build=$WORK/windows t=$BATS_TEST_TMPDIR strip
  strip=$(sed -n 's/^CMAKE_STRIP:[A-Z]*=//p' "$build/CMakeCache.txt")
  cmake --install "$build" --prefix "$t/prefix" >/dev/null
  accepts "$ROOT/scripts/check-windows.sh" "$build" "$t/prefix/bin/chainsum.exe"
  accepts "$ROOT/scripts/check-windows.sh" "$build"

  refuses "not $build/chainsum.exe stripped" "$ROOT/scripts/check-windows.sh" "$build" "$build/chainsum.exe"
  # Strips that leave the debug sections, or the symbols: the checks of the
  # file itself.
  fake_build windows-copy-strip "$build/chainsum.exe" 'cp "$3" "$2"'
  refuses "not stripped (above)" \
    "$ROOT/scripts/check-windows.sh" "$WORK/windows-copy-strip" "$build/chainsum.exe"
  fake_build windows-debug-strip "$build/chainsum.exe" "exec $strip --strip-debug \"\$@\""
  mkdir "$t/symbols" "$t/late" "$t/no-imports"
  SOURCE_DATE_EPOCH=0 "$WORK/windows-debug-strip/strip" -o "$t/symbols/chainsum.exe" "$build/chainsum.exe"
  SOURCE_DATE_EPOCH=0 refuses "not stripped: it has symbols" \
    "$ROOT/scripts/check-windows.sh" "$WORK/windows-debug-strip" "$t/symbols/chainsum.exe"
  # A strip that stamps another time.
  fake_build windows-late-strip "$build/chainsum.exe" "SOURCE_DATE_EPOCH=86400 exec $strip \"\$@\""
  "$WORK/windows-late-strip/strip" -o "$t/late/chainsum.exe" "$build/chainsum.exe"
  SOURCE_DATE_EPOCH=0 refuses "its PE header's time is Fri Jan  2 00:00:00 1970" \
    "$ROOT/scripts/check-windows.sh" "$WORK/windows-late-strip" "$t/late/chainsum.exe"

  # The build's executable patched, then stripped by the build's strip.
  local entry name change message
  for entry in "no-dynamic-base|clear 40|no DYNAMIC_BASE in its PE header" \
    "no-high-entropy-va|clear 20|no HIGH_ENTROPY_VA in its PE header" \
    "no-nx-compat|clear 100|no NX_COMPAT in its PE header" \
    "other-dll|rename msvcrt.dll libz-1.dll|it needs a DLL outside the system's: libz-1.dll"; do
    IFS='|' read -r name change message <<<"$entry"
    # shellcheck disable=SC2086 # the change is words
    "$ROOT/tests/pe-patch.py" "$build/chainsum.exe" "$t/$name.exe" $change
    fake_build "windows-$name" "$t/$name.exe" "exec $strip \"\$@\""
    mkdir -p "$t/$name-stripped"
    SOURCE_DATE_EPOCH=0 "$strip" -o "$t/$name-stripped/chainsum.exe" "$t/$name.exe"
    refuses "$message" "$ROOT/scripts/check-windows.sh" "$WORK/windows-$name" "$t/$name-stripped/chainsum.exe" ||
      return 1
  done
  # No import table at all (strip would make one again from .idata).
  SOURCE_DATE_EPOCH=0 "$strip" -o "$t/stripped.exe" "$build/chainsum.exe"
  "$ROOT/tests/pe-patch.py" "$t/stripped.exe" "$t/no-imports/chainsum.exe" no-imports
  fake_build windows-no-imports "$t/no-imports/chainsum.exe" 'cp "$3" "$2"'
  SOURCE_DATE_EPOCH=0 refuses "it names no DLL at all" \
    "$ROOT/scripts/check-windows.sh" "$WORK/windows-no-imports" "$t/no-imports/chainsum.exe"
}

# A clone of the repository at version 2.3.4, for the version check.
version_clone() {
  git clone -q "$ROOT" "$BATS_TEST_TMPDIR/repo"
  cd "$BATS_TEST_TMPDIR/repo"
  sed -i 's/^project(chainsum VERSION [0-9.]*/project(chainsum VERSION 2.3.4/' CMakeLists.txt
  grep -q '^project(chainsum VERSION 2.3.4 ' CMakeLists.txt
}

# changelog_at HEADING: HEAD's debian/changelog with HEADING as its first line,
# committed.
changelog_at() {
  sed -i "1c\\$1" debian/changelog
  git -c user.name=test -c user.email=test@example.invalid commit -q -a -m "changelog: $1"
}

# version_check PATH: release-tarball.sh on the clone with PATH, for changelog
# versions that agree with 2.3.4 and others that do not.
version_check() {
  local path=$1 version
  for version in 2.3.4-1 1:2.3.4-2 2.3.4 2.3.4-1~bpo12+1; do
    changelog_at "chainsum ($version) unstable; urgency=medium"
    rm -rf "$BATS_TEST_TMPDIR/dist"
    PATH=$path accepts scripts/release-tarball.sh "$BATS_TEST_TMPDIR/dist" || return 1
    [[ -f $BATS_TEST_TMPDIR/dist/chainsum-2.3.4.tar.gz ]] || { echo "no tarball for $version"; return 1; }
  done
  for version in 2.3.5-1 2.3.4.1-1 2.3-1 2.3.4-1-1 1:2.3.40-1; do
    changelog_at "chainsum ($version) unstable; urgency=medium"
    PATH=$path refuses "debian/changelog is at $version, CMakeLists.txt at 2.3.4" \
      scripts/release-tarball.sh "$BATS_TEST_TMPDIR/dist" || return 1
  done
  changelog_at "chainsum 2.3.4-1 unstable; urgency=medium"
  PATH=$path refuses "debian/changelog" scripts/release-tarball.sh "$BATS_TEST_TMPDIR/dist"
}

@test "release-tarball.sh refuses a changelog at another version (dpkg-parsechangelog reads it)" {
  command -v dpkg-parsechangelog >/dev/null || skip "dpkg-parsechangelog (dpkg-dev) is missing"
  version_clone
  version_check "$PATH"
}

@test "release-tarball.sh refuses a changelog at another version without dpkg-parsechangelog" {
  version_clone
  # Every program of /usr/bin but dpkg-parsechangelog.
  local bin=$BATS_TEST_TMPDIR/bin f
  mkdir "$bin"
  for f in /usr/bin/*; do
    [[ ${f##*/} == dpkg-parsechangelog ]] || ln -s "$f" "$bin/"
  done
  run -127 env PATH="$bin" dpkg-parsechangelog --version
  version_check "$bin"
}

# fault EDIT: a copy of the install in $BATS_TEST_TMPDIR/prefix as
# $BATS_TEST_TMPDIR/fault, changed by the shell command EDIT run in it.
fault() {
  rm -rf "$BATS_TEST_TMPDIR/fault"
  cp -a "$BATS_TEST_TMPDIR/prefix" "$BATS_TEST_TMPDIR/fault"
  (cd "$BATS_TEST_TMPDIR/fault" && eval "$1")
}

@test "check-commands.sh accepts an install's recipe commands, and refuses it with each thing it checks broken" {
  variant release release
  local t=$BATS_TEST_TMPDIR check=$ROOT/scripts/check-commands.sh
  cmake --install "$WORK/release" --prefix "$t/prefix" >/dev/null
  accepts "$check" "$t/prefix/bin"
  fault 'rm bin/chainsum-s3'
  refuses "bin/chainsum-s3: not a link to the recipe s3-crc32" "$check" "$t/fault/bin"
  fault 'ln -sf ../share/chainsum/recipes/join-parts bin/chainsum-s3'
  refuses "its real file is $t/fault/share/chainsum/recipes/join-parts, not s3-crc32" "$check" "$t/fault/bin"
  fault 'echo "# changed" >>share/chainsum/recipes/s3-crc32'
  refuses "share/chainsum/recipes/s3-crc32 is not examples/s3-crc32" "$check" "$t/fault/bin"
  fault 'echo "# changed" >>share/chainsum/recipes/chainsum_recipes/__init__.py'
  refuses "chainsum_recipes/__init__.py is not examples/chainsum_recipes/__init__.py" "$check" "$t/fault/bin"
  fault 'rm share/chainsum/recipes/chainsum_recipes/frame.py'
  refuses "check-commands: chainsum-dask --help" "$check" "$t/fault/bin"
  fault 'mkdir share/chainsum/recipes/chainsum_recipes/__pycache__'
  refuses "bytecode beside the recipes" "$check" "$t/fault/bin"
  # A chainsum that prints a wrong line: the recipes' lines are checked.
  fault 'rm bin/chainsum && printf "%s\n" "#!/bin/sh" "echo 9 cbf43927" >bin/chainsum && chmod +x bin/chainsum'
  refuses "(not 0)" "$check" "$t/fault/bin"
}

@test "every #! file is executable in git, and scripts are called as scripts/NAME" {
  cd "$ROOT"
  local mode object stage path bad=()
  while IFS=$' \t' read -r mode object stage path; do
    if [[ $(head -c 2 "$path") == '#!' && $mode != 100755 ]]; then
      bad+=("$path ($mode)")
    fi
  done < <(git ls-files -s)
  if ((${#bad[@]} > 0)); then
    printf 'not executable in git: %s\n' "${bad[@]}"
    return 1
  fi
  # Not `sh scripts/X` or `bash "$repo/scripts/X"`: each is run as itself.
  run grep -nE '(^|[^[:alnum:]_.-])(ba)?sh[[:space:]]+("?\$[{]?[a-z_]+[}]?/)?[^[:space:]]*scripts/' \
    .ci/run scripts/* bench/*.sh fuzz/*.sh
  echo "$output"
  [ "$status" -eq 1 ]
}

@test "every #!/bin/sh script is POSIX sh" {
  command -v checkbashisms >/dev/null || skip "checkbashisms (devscripts) is missing"
  cd "$ROOT"
  local path posix=()
  while IFS= read -r path; do
    [[ $(head -n 1 "$path") != '#!/bin/sh' ]] || posix+=("$path")
  done < <(git ls-files)
  ((${#posix[@]} > 0))
  checkbashisms --posix --extra "${posix[@]}"
}
