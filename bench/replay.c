/* The host calls of a dirozevi job of small sources and nothing else: the floor that the
 * program's own work stands on. First the entry check's open and close of each source,
 * then for each an open, a status query, one read, one write of descriptor, data, pad and
 * trailer, a close, and the console's progress line through a 128-byte buffer; then the
 * end block. The descriptor is zeros and names come as they are on the disk: only the
 * calls and the bytes they move count.
 *   replay OUTPUT < NAMES   (one file name a line; each file at most 1 MiB)
 * bench/run builds it (cc -O2). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static char buffer[1024 * 1024 + 1024];
static char console[128];
static size_t console_used;
static int out;

static void put(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n <= 0) { perror("write"); exit(1); }
        bytes += n;
        count -= (size_t)n;
    }
}

static void say(const char* line)
{
    for (size_t n = strlen(line), i = 0; i < n; ++i) {
        console[console_used++] = line[i];
        if (console_used == sizeof console) {
            put(1, console, sizeof console);
            console_used = 0;
        }
    }
}

static int open_source(const char* name)
{
    int fd = open(name, O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) { perror(name); exit(1); }
    return fd;
}

int main(int argc, char** argv)
{
    if (argc != 2) { fprintf(stderr, "usage: replay OUTPUT < NAMES\n"); return 2; }
    size_t count = 0, room = 1024;
    char** names = malloc(room * sizeof *names);
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        line[strcspn(line, "\n")] = '\0';
        if (line[0] == '\0') continue;
        if (count == room) names = realloc(names, (room *= 2) * sizeof *names);
        names[count++] = strdup(line);
    }
    for (size_t i = 0; i < count; ++i) close(open_source(names[i]));
    out = open(argv[1], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) { perror(argv[1]); return 1; }
    for (size_t i = 0; i < count; ++i) {
        int fd = open_source(names[i]);
        struct stat st;
        if (fstat(fd, &st) != 0 || st.st_size > 1024 * 1024) { fprintf(stderr, "%s: unfit\n", names[i]); return 1; }
        size_t size = (size_t)st.st_size;
        memset(buffer, 0, 44);
        if (read(fd, buffer + 44, size) != (ssize_t)size) { perror(names[i]); return 1; }
        size_t stored = size + size % 2;  /* a pad byte after an odd length */
        memset(buffer + 44 + size, 0, stored - size + 4);
        put(out, buffer, 44 + stored + 4);
        size_t pages = (size + 511) / 512;
        snprintf(line, sizeof line, "   Converting: %-12s Length: %8zu Pages: %4zu Lastpage: %4zu\r\n", names[i], size,
                 pages, size - (pages - 1) * 512);
        say(line);
        close(fd);
    }
    memset(buffer, 0, 44);
    put(out, buffer, 44);
    close(out);
    put(1, console, console_used);
    return 0;
}
