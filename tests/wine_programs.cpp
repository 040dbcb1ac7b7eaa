#include "wine_programs.h"

#include "harness.h"

#include <cstdlib>
#include <fstream>
#include <utility>
#include <vector>

namespace wine {

namespace {

// The value the wrapper script exports as `name`, empty when it exports none.
std::string exported(const std::string &name)
{
    std::ifstream wrapper(harness::tool().command.front());
    const std::string key = "export " + name + "='";
    for (std::string line; std::getline(wrapper, line);)
        if (line.rfind(key, 0) == 0)
            return line.substr(key.size(), line.size() - key.size() - 1);
    return {};
}

// The helpers (see wine_programs.h), built by the rows that need them, since
// the suite builds no Windows program of its own.
const char *const share_open_source = R"(#include <windows.h>
#include <stdio.h>
static HANDLE inheritable(HANDLE h)
{
    HANDLE out = INVALID_HANDLE_VALUE;
    DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &out, 0, TRUE, DUPLICATE_SAME_ACCESS);
    return out;
}
int main(int argc, char **argv)
{
    SECURITY_ATTRIBUTES sa = {sizeof sa, NULL, TRUE};
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    DWORD code = 125;
    char command[2048];
    if (argc != 3)
        return 125;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               &sa, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    si.hStdOutput = inheritable(GetStdHandle(STD_OUTPUT_HANDLE));
    si.hStdError = inheritable(GetStdHandle(STD_ERROR_HANDLE));
    snprintf(command, sizeof command, "\"%s\"", argv[2]);
    if (si.hStdInput == INVALID_HANDLE_VALUE ||
        !CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
        return 124;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
)";

const char *const map_open_source = R"(#include <windows.h>
#include <stdio.h>
int main(int argc, char **argv)
{
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi;
    DWORD code = 125;
    char command[2048];
    HANDLE file, mapping = NULL;
    if (argc != 3)
        return 125;
    file = CreateFileA(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
        mapping = CreateFileMappingA(file, NULL, PAGE_READONLY, 0, 0, NULL);
    if (mapping == NULL || MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == NULL)
        return 124;
    snprintf(command, sizeof command, "\"%s\"", argv[2]);
    if (!CreateProcessA(NULL, command, NULL, NULL, TRUE, 0, NULL, NULL, &si, &pi))
        return 124;
    WaitForSingleObject(pi.hProcess, INFINITE);
    GetExitCodeProcess(pi.hProcess, &code);
    return (int)code;
}
)";

// Compiles `source` into `dir`/`name`.exe; its path, or empty on a failure.
std::string build(const std::filesystem::path &dir, const std::string &name, const char *source)
{
    const std::filesystem::path c = dir / (name + ".c");
    const std::filesystem::path exe = dir / (name + ".exe");
    std::ofstream(c) << source;
    const std::string command =
        "x86_64-w64-mingw32-gcc -O2 -o '" + exe.string() + "' '" + c.string() + "'";
    // NOLINTNEXTLINE(cert-env33-c): the suite's own compiler, on its own file
    return std::system(command.c_str()) == 0 ? exe.string() : std::string();
}

// The launcher of a run whose tool is started by the helper program NAME,
// built from SOURCE once (see wine_programs.h), with FILE and the tool's
// Windows path as arguments: $1 NAME, $2 SOURCE, $3 FILE, then the tool's
// command line, the wrapper and the tool.
const char *const helper_launcher = R"sh(name=$1 source=$2 file=$3; shift 3; wrapper=$1 exe=$2
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'\$/\1/p" "$wrapper")
[ -n "$prefix" ] || { echo "no WINEPREFIX in $wrapper" >&2; exit 125; }
dir=$prefix/drive_c/casegen-tests
helper=$dir/$name-$(printf '%s' "$source" | cksum | cut -d ' ' -f 1).exe
if [ ! -f "$helper" ]; then
    # Built under a name of its own, then renamed: a run that builds it at
    # the same time, or finds it, sees it whole.
    mkdir -p "$dir" && printf '%s' "$source" >"$dir/$name.$$.c" &&
        x86_64-w64-mingw32-gcc -O2 -o "$dir/$name.$$.exe" "$dir/$name.$$.c" &&
        mv -f "$dir/$name.$$.exe" "$helper"
    status=$?
    rm -f "$dir/$name.$$.c" "$dir/$name.$$.exe"
    [ "$status" = 0 ] || { echo "x86_64-w64-mingw32-gcc failed on $name.c" >&2; exit 125; }
fi
exec "$wrapper" "$helper" "$file" "Z:$(printf '%s' "$exe" | tr / '\\')"
)sh";

harness::run_options helper_run(const char *name, const char *source, const std::string &file)
{
    harness::run_options o;
    o.launcher = {"sh", "-c", helper_launcher, "sh", name, source, file};
    return o;
}

// The launcher of server_ftruncate_fails: $1 what to inject, then the
// command line it runs (the tool's, or strace's of it), which holds the wrapper
// script (the first of its words that is a file exporting WINEPREFIX). The
// server is the process whose working directory is its directory under the
// wrapper's TMPDIR, which Wine names by the prefix's device and inode, in
// hex; the tracer is in place once the server's status names one.
const char *const tracer_launcher = R"sh(inject=$1; shift
wrapper=
for word; do
    if [ -f "$word" ] && grep -q '^export WINEPREFIX=' "$word"; then wrapper=$word; break; fi
done
[ -n "$wrapper" ] || { echo "no Wine wrapper script in: $*" >&2; exit 125; }
prefix=$(sed -n "s/^export WINEPREFIX='\(.*\)'\$/\1/p" "$wrapper")
tmp=$(sed -n "s/^export TMPDIR='\(.*\)'\$/\1/p" "$wrapper")
[ -d "$prefix" ] && [ -n "$tmp" ] || { echo "no Wine prefix or TMPDIR in $wrapper" >&2; exit 125; }
exec 3>&2 2>/dev/null 4<"$prefix"
flock 4 || { echo "cannot lock the Wine prefix $prefix" >&3; exit 125; }
name=server-$(stat -c %D "$prefix")-$(printf %x "$(stat -c %i "$prefix")")
server=
for p in /proc/[0-9]*; do
    case $(readlink "$p/cwd") in "$tmp"/*/"$name") server=${p#/proc/}; break ;; esac
done
[ -n "$server" ] || { echo "no Wine server runs for $prefix" >&3; exit 125; }
timeout 300 strace -qq -o /dev/null -p "$server" -P "$PWD/.1.in" -e trace=ftruncate \
    -e inject=ftruncate:"$inject" 4<&- &
s=$!
i=0
while [ "$(sed -n 's/^TracerPid:[[:space:]]*//p' /proc/"$server"/status)" = 0 ] && [ $i -lt 1000 ]; do
    sleep 0.01
    i=$((i + 1))
done
if [ $i -eq 1000 ]; then
    kill $s
    echo 'strace did not attach to the Wine server' >&3
    exit 125
fi
"$@" 2>&3 3>&- 4<&-
status=$?
kill $s
wait $s
exit $status
)sh";

} // namespace

const std::string attach_to_server =
    "command -v strace && command -v timeout && command -v flock && "
    "s=$(cat /proc/sys/kernel/yama/ptrace_scope 2>/dev/null || echo 0) && "
    "{ [ \"$s\" = 0 ] || { [ \"$s\" != 3 ] && [ \"$(id -u)\" = 0 ]; }; }";

harness::run_options input_by_share_open(const std::string &name)
{
    return helper_run("share_open", share_open_source, name);
}

harness::run_options mapped_by_map_open(const std::string &name)
{
    return helper_run("map_open", map_open_source, name);
}

harness::run_options server_ftruncate_fails(const std::string &inject, harness::run_options o)
{
    std::vector<std::string> launcher = {"sh", "-c", tracer_launcher, "sh", inject};
    launcher.insert(launcher.end(), o.launcher.begin(), o.launcher.end());
    o.launcher = std::move(launcher);
    return o;
}

std::filesystem::path prefix()
{
    return exported("WINEPREFIX");
}

std::string on_drive_z(const std::filesystem::path &p)
{
    std::string out = "Z:" + p.string();
    for (char &c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string build_share_open(const std::filesystem::path &dir)
{
    return build(dir, "share_open", share_open_source);
}

} // namespace wine
