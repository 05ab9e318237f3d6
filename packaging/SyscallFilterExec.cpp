// Runs a program under the system call filter a service unit asks for, as the
// service manager would install it, so that a unit test can run our programs
// under their units' filters on a machine without a system manager:
//
//   vkr-syscall-filter-exec --allow FILE [--families AF_UNIX,AF_INET,...]
//                           [--deny-write-execute] -- PROGRAM ARG...
//
// FILE lists the system calls allowed, one a line (the unit's
// SystemCallFilter= expanded); any other system call kills the process, as an
// allow-list does there. --families allows socket() only for those address
// families and fails it with EAFNOSUPPORT for the rest
// (RestrictAddressFamilies=). --deny-write-execute refuses memory that is
// writable and executable at once, and making memory executable later
// (MemoryDenyWriteExecute=). Only the native architecture's calls are allowed
// (SystemCallArchitectures=native).
#include <seccomp.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

const std::map<std::string, int> kFamilies{
    {"AF_UNIX", AF_UNIX},       {"AF_INET", AF_INET},     {"AF_INET6", AF_INET6},
    {"AF_NETLINK", AF_NETLINK}, {"AF_PACKET", AF_PACKET},
};

int Usage(const char* why) {
    std::fprintf(stderr,
                 "vkr-syscall-filter-exec: %s\nusage: vkr-syscall-filter-exec --allow FILE "
                 "[--families AF_...,...] [--deny-write-execute] -- PROGRAM ARG...\n",
                 why);
    return 2;
}

bool Add(scmp_filter_ctx ctx, std::uint32_t action, int call, std::vector<scmp_arg_cmp> args) {
    const int rc =
        seccomp_rule_add_array(ctx, action, call, static_cast<unsigned>(args.size()), args.data());
    if (rc != 0)
        std::fprintf(stderr, "vkr-syscall-filter-exec: rule for %d: %s\n", call,
                     std::strerror(-rc));
    return rc == 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string allowFile;
    std::set<int> families;
    bool familiesGiven = false, denyWriteExecute = false;
    int at = 1;
    for (; at < argc; ++at) {
        const std::string arg = argv[at];
        if (arg == "--") {
            ++at;
            break;
        }
        if (arg == "--allow" && at + 1 < argc) {
            allowFile = argv[++at];
        } else if (arg == "--families" && at + 1 < argc) {
            familiesGiven = true;
            std::stringstream list(argv[++at]);
            for (std::string name; std::getline(list, name, ',');) {
                const auto found = kFamilies.find(name);
                if (found == kFamilies.end())
                    return Usage(("unknown address family " + name).c_str());
                families.insert(found->second);
            }
        } else if (arg == "--deny-write-execute") {
            denyWriteExecute = true;
        } else {
            return Usage(("unknown argument " + arg).c_str());
        }
    }
    if (allowFile.empty() || at >= argc)
        return Usage("--allow and a program are needed");

    std::set<int> allowed;
    std::ifstream in(allowFile);
    if (!in)
        return Usage(("cannot read " + allowFile).c_str());
    for (std::string name; std::getline(in, name);) {
        if (name.empty())
            continue;
        // A name the running architecture does not have (arm_fadvise64_64 on
        // x86-64) is left out, as the service manager does.
        const int call = seccomp_syscall_resolve_name(name.c_str());
        if (call != __NR_SCMP_ERROR && call >= 0)
            allowed.insert(call);
    }

    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        std::perror("vkr-syscall-filter-exec: no_new_privs");
        return 1;
    }
    scmp_filter_ctx ctx = seccomp_init(SCMP_ACT_KILL_PROCESS);
    if (ctx == nullptr)
        return Usage("seccomp_init failed");

    const int socketCall = SCMP_SYS(socket);
    const std::set<int> guardedMemory{SCMP_SYS(mmap), SCMP_SYS(mprotect), SCMP_SYS(pkey_mprotect),
                                      SCMP_SYS(shmat)};
    bool ok = true;
    for (const int call : allowed) {
        if (call == socketCall && familiesGiven)
            continue;
        if (denyWriteExecute && guardedMemory.count(call) != 0)
            continue;
        ok = ok && Add(ctx, SCMP_ACT_ALLOW, call, {});
    }
    if (familiesGiven && allowed.count(socketCall) != 0) {
        for (int family = 0; family < AF_MAX; ++family)
            ok = ok &&
                 Add(ctx,
                     families.count(family) != 0 ? SCMP_ACT_ALLOW : SCMP_ACT_ERRNO(EAFNOSUPPORT),
                     socketCall, {SCMP_A0(SCMP_CMP_EQ, static_cast<scmp_datum_t>(family))});
    }
    if (denyWriteExecute) {
        const scmp_datum_t wx = PROT_WRITE | PROT_EXEC;
        if (allowed.count(SCMP_SYS(mmap)) != 0) {
            for (const scmp_datum_t prot :
                 {scmp_datum_t{0}, scmp_datum_t{PROT_WRITE}, scmp_datum_t{PROT_EXEC}})
                ok = ok && Add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(mmap),
                               {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, prot)});
            ok = ok && Add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(mmap),
                           {SCMP_A2(SCMP_CMP_MASKED_EQ, wx, wx)});
        }
        for (const int call : {SCMP_SYS(mprotect), SCMP_SYS(pkey_mprotect)}) {
            if (allowed.count(call) == 0)
                continue;
            ok = ok && Add(ctx, SCMP_ACT_ALLOW, call,
                           {SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t{PROT_EXEC}, 0)});
            ok = ok && Add(ctx, SCMP_ACT_ERRNO(EPERM), call,
                           {SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t{PROT_EXEC},
                                    scmp_datum_t{PROT_EXEC})});
        }
        if (allowed.count(SCMP_SYS(shmat)) != 0) {
            ok = ok && Add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(shmat),
                           {SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t{SHM_EXEC}, 0)});
            ok = ok &&
                 Add(ctx, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(shmat),
                     {SCMP_A2(SCMP_CMP_MASKED_EQ, scmp_datum_t{SHM_EXEC}, scmp_datum_t{SHM_EXEC})});
        }
    }
    // In place before the program starts, as the service manager does it:
    // execve is in every allow-list a unit can name.
    if (!ok || seccomp_load(ctx) != 0) {
        seccomp_release(ctx);
        return Usage("the filter could not be installed");
    }
    seccomp_release(ctx);
    execvp(argv[at], argv + at);
    std::fprintf(stderr, "vkr-syscall-filter-exec: %s: %s\n", argv[at], std::strerror(errno));
    return 127;
}
