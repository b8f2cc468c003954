/* The copier a C programmer would write instead of dirozevi: for each file a 44-byte
 * header, its bytes and four zero bytes, then a 44-byte end block, through one buffer of BUFFER_BYTES in read/write transfers.
 *   bench/copier OUTPUT FILE...        (built by bench/run; -DBUFFER_BYTES=n to change) */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#ifndef BUFFER_BYTES
#define BUFFER_BYTES (1024 * 1024)
#endif

static char buffer[BUFFER_BYTES];

static void put(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        ssize_t n = write(fd, bytes, count);
        if (n <= 0) { perror("write"); exit(1); }
        bytes += n;
        count -= (size_t)n;
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) { fprintf(stderr, "usage: copier OUTPUT FILE...\n"); return 2; }
    int out = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) { perror(argv[1]); return 1; }
    for (int i = 2; i < argc; ++i) {
        int in = open(argv[i], O_RDONLY);
        if (in < 0) { perror(argv[i]); return 1; }
        memset(buffer, 0, 44);
        put(out, buffer, 44);
        ssize_t n;
        while ((n = read(in, buffer, sizeof buffer)) > 0) put(out, buffer, (size_t)n);
        if (n < 0) { perror(argv[i]); return 1; }
        close(in);
        memset(buffer, 0, 4);
        put(out, buffer, 4);
    }
    memset(buffer, 0, 44);
    put(out, buffer, 44);
    return close(out) == 0 ? 0 : 1;
}
