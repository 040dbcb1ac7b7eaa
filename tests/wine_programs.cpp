#include "wine_programs.h"

#include "harness.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <system_error>

#include <sys/stat.h>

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

} // namespace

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

std::string build_map_open(const std::filesystem::path &dir)
{
    return build(dir, "map_open", map_open_source);
}

long server_pid()
{
    const std::filesystem::path pfx = prefix();
    const std::string tmp = exported("TMPDIR");
    struct stat st {};
    if (pfx.empty() || tmp.empty() || stat(pfx.c_str(), &st) != 0)
        return 0;
    // Wine names the directory by the prefix's device and inode, in hex.
    char name[64];
    (void)std::snprintf(name, sizeof name, "server-%llx-%llx",
                        static_cast<unsigned long long>(st.st_dev),
                        static_cast<unsigned long long>(st.st_ino));
    std::error_code ec;
    for (const auto &proc : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = proc.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::error_code gone; // a process that ended meanwhile
        const std::filesystem::path cwd = std::filesystem::read_symlink(proc.path() / "cwd", gone);
        if (!gone && cwd.filename() == name && cwd.string().rfind(tmp + "/", 0) == 0)
            return std::stol(pid);
    }
    return 0;
}

} // namespace wine
