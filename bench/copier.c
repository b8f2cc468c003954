/* The copier a C programmer would write instead of dirozevi, with the same layout: for
 * each file a 44-byte header, its bytes and four zero bytes, then a 44-byte end block, all
 * through one buffer of BUFFER_BYTES in read/write transfers.
 *   copier OUTPUT FILE...   or   copier OUTPUT < NAMES   (one file name a line)
 * bench/run builds it (cc -O2, -DBUFFER_BYTES=n for another transfer size). */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef BUFFER_BYTES
#define BUFFER_BYTES (1024 * 1024)
#endif

static char buffer[BUFFER_BYTES];
static int out;

static void put(const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(out, bytes, count);
        if (n <= 0) { perror("write"); exit(1); }
        bytes += n;
        count -= (size_t)n;
    }
}

static void copy(const char* name)
{
    int in = open(name, O_RDONLY);
    if (in < 0) { perror(name); exit(1); }
    memset(buffer, 0, 44);
    put(buffer, 44);
    ssize_t n;
    while ((n = read(in, buffer, sizeof buffer)) > 0) put(buffer, (size_t)n);
    if (n < 0) { perror(name); exit(1); }
    close(in);
    memset(buffer, 0, 4);
    put(buffer, 4);
}

int main(int argc, char** argv)
{
    if (argc < 2) { fprintf(stderr, "usage: copier OUTPUT [FILE...]\n"); return 2; }
    out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) { perror(argv[1]); return 1; }
    char line[4096];
    if (argc > 2) for (int i = 2; i < argc; ++i) copy(argv[i]);
    else while (fgets(line, sizeof line, stdin)) { line[strcspn(line, "\n")] = 0; if (*line) copy(line); }
    memset(buffer, 0, 44);
    put(buffer, 44);
    return close(out) == 0 ? 0 : 1;
}
