// self_check.cpp -- what the stub does before Tcl: it checks its own file
// against the integrity record, finds its own path, and makes file names,
// the environment and the command line decode as the system writes them.

#include <fcntl.h>
#include <langinfo.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "integrity.h"
#include "quarrion.h"

namespace {

int archive_expected = 0;
int init_expected = 0;
std::string self_path; // the program's file as /proc/self/exe names it (native bytes)

constexpr int kDamagedStatus = 65;

// The message of a fault in the check itself, written by the signal handler.
char fault_message[1024];
size_t fault_length = 0;

std::string damaged_line(const char* reason) {
    std::string line = self_path.empty() ? "quarrion" : self_path;
    line += ": this program's file is damaged (";
    line += reason;
    line += "). Get a new copy of it.\n";
    return line;
}

void write_all(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done <= 0) {
            return;
        }
        bytes += done;
        n -= static_cast<size_t>(done);
    }
}

const int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A fault while the check runs: the code that checks is damaged.
void on_fault(int) {
    write_all(2, fault_message, fault_length);
    _exit(kDamagedStatus);
}

// The handlers in place before the check (the default ones, or a
// sanitizer's), put back after it.
struct sigaction earlier[sizeof kFaultSignals / sizeof kFaultSignals[0]];
bool caught = false;

void catch_faults(bool on) {
    if (on == caught) {
        return;
    }
    size_t i = 0;
    for (int sig : kFaultSignals) {
        if (on) {
            struct sigaction action;
            std::memset(&action, 0, sizeof action);
            action.sa_handler = on_fault;
            sigemptyset(&action.sa_mask);
            sigaction(sig, &action, &earlier[i]);
        } else {
            sigaction(sig, &earlier[i], nullptr);
        }
        ++i;
    }
    caught = on;
}

std::string read_self_link() {
    std::string path(256, '\0');
    for (;;) {
        ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
        if (n < 0) {
            return {};
        }
        if (static_cast<size_t>(n) < path.size()) {
            path.resize(static_cast<size_t>(n));
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void check(int fd) {
    quarrion::zip::FdSource file(fd);
    uint64_t stub = quarrion::integrity::elf_image_size(file);
    if (stub == 0) {
        Quarrion_Damaged("its runtime's headers are damaged");
    }
    quarrion::integrity::Verdict verdict = quarrion::integrity::check_program(file, stub);
    switch (verdict.status) {
    case quarrion::integrity::Status::no_archive:
        break;
    case quarrion::integrity::Status::unchecked:
        archive_expected = 1;
        break;
    case quarrion::integrity::Status::ok:
        archive_expected = 1;
        init_expected = verdict.init ? 1 : 0;
        break;
    case quarrion::integrity::Status::damaged:
        Quarrion_Damaged(verdict.reason.c_str());
    }
}

} // namespace

extern "C" void Quarrion_Damaged(const char* reason) {
    std::string line = damaged_line(reason);
    write_all(2, line.data(), line.size());
    _exit(kDamagedStatus);
}

extern "C" void Quarrion_CheckSelf(void) {
    try {
        self_path = read_self_link();
        std::string message = damaged_line("it failed while checking itself");
        fault_length = std::min(message.size(), sizeof fault_message);
        std::memcpy(fault_message, message.data(), fault_length);
    } catch (const std::exception&) {
        self_path.clear();
    }
    int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return; // without /proc the file cannot be checked; the runtime starts as far as it can
    }
    catch_faults(true);
    try {
        check(fd);
    } catch (const std::exception&) {
        // Only memory can run out here; the runtime then starts unchecked
        // (and finds out soon enough).
    }
    catch_faults(false);
    close(fd);
}

extern "C" int Quarrion_ArchiveExpected(void) {
    return archive_expected;
}

extern "C" int Quarrion_InitExpected(void) {
    return init_expected;
}

extern "C" const char* Quarrion_SelfPath(void) {
    return self_path.empty() ? nullptr : self_path.c_str();
}

extern "C" void Quarrion_UseSystemNameEncoding(void) {
    if (!setlocale(LC_CTYPE, "")) {
        return;
    }
    const char* codeset = nl_langinfo(CODESET);
    if (!codeset || std::strcmp(codeset, "ANSI_X3.4-1968") != 0) {
        return; // the locale names the encoding of the system's text
    }
    // The C or POSIX locale names no encoding; names on a Linux desktop are
    // UTF-8.  Tcl takes the encoding of file names, the environment and the
    // arguments from the locale, so the locale's character type becomes
    // UTF-8 (as Python does in the C locale); everything else stays C.
    const char* all = getenv("LC_ALL");
    setenv(all && *all ? "LC_ALL" : "LC_CTYPE", "C.UTF-8", 1);
    setlocale(LC_CTYPE, "");
}

extern "C" int Quarrion_SameFile(const char* a, const char* b) {
    struct stat sa, sb;
    return a && b && stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}
