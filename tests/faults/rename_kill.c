/* Preloaded into orvane by the kill tests: every rename the program makes
 * (rename, renameat, renameat2) is noted, target first, in the file that
 * ORVANE_RENAME_LOG names, and the one numbered ORVANE_KILL_AT_RENAME (from
 * 1, across all threads) is never made: the process is killed with SIGKILL
 * just before it, as a power cut or a kill -9 would end it there. Other
 * programs that inherit the preload (the stand-ins) are left alone. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_int renames;

static int is_orvane(void) {
    static int known = -1;
    if (known < 0) {
        char exe[4096];
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        exe[n > 0 ? n : 0] = '\0';
        const char* base = strrchr(exe, '/');
        known = base && strcmp(base + 1, "orvane") == 0;
    }
    return known;
}

static void before_rename(const char* target) {
    if (!is_orvane()) return;
    const int number = atomic_fetch_add(&renames, 1) + 1;
    const char* log = getenv("ORVANE_RENAME_LOG");
    if (log) {
        const int fd = open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[4200];
            const int length = snprintf(line, sizeof line, "%d %s\n", number, target);
            if (length > 0) (void)!write(fd, line, (size_t)length);
            close(fd);
        }
    }
    const char* at = getenv("ORVANE_KILL_AT_RENAME");
    if (at && atoi(at) == number) kill(getpid(), SIGKILL);
}

int rename(const char* from, const char* to) {
    before_rename(to);
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    before_rename(to);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned int flags) {
    before_rename(to);
    int (*real)(int, const char*, int, const char*, unsigned int) =
        (int (*)(int, const char*, int, const char*, unsigned int))dlsym(RTLD_NEXT, "renameat2");
    return real(from_dir, from, to_dir, to, flags);
}
