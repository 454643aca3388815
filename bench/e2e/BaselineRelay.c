/* The smallest program that does dialwire's job, for the end-to-end
 * benchmark to measure dialwire against: reads input_event frames from an
 * evdev node and sends one fixed datagram to 127.0.0.1:<port> for each
 * SYN_REPORT. The datagram is an OSC bundle of the size and shape of the one
 * dialwire sends for a turn (four rotation messages), so both put the same
 * bytes on the wire. No framework, no libevdev: open, poll, one read per
 * wake-up, one send per frame.
 *
 *   baseline_relay [--slice-ms=N] [--read-events=N] /dev/input/eventN [port]
 *
 * The port is 8000 unless given. Each read asks for up to --read-events
 * events (64 unless given), as many as dialwire asks for: the testbed's read
 * emulation carries the whole read buffer over its socket, so a smaller
 * buffer would be cheaper there (and only there). A read that fills the
 * buffer leaves the rest for the next wake-up, which poll() reports at once.
 *
 * With --slice-ms it also wakes every N ms with nothing to do, as a program
 * whose loop runs in slices does: the floor of that design's idle cost.
 * Runs until a signal ends it or the node fails (an unplug). */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/input.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

static size_t putString(unsigned char* at, char const* text) {
    size_t const length = strlen(text) + 1;
    size_t const padded = (length + 3) & ~(size_t)3;
    memset(at, 0, padded);
    memcpy(at, text, length);
    return padded;
}

static size_t putInt32(unsigned char* at, uint32_t value) {
    uint32_t const big = htonl(value);
    memcpy(at, &big, 4);
    return 4;
}

/* One bundle element: its size, then the message. */
static size_t putMessage(unsigned char* at, char const* address, char const* tags, float value) {
    size_t n = 4;
    n += putString(at + n, address);
    n += putString(at + n, tags);
    if (strcmp(tags, ",f") == 0) {
        uint32_t bits;
        memcpy(&bits, &value, 4);
        n += putInt32(at + n, bits);
    }
    putInt32(at, (uint32_t)(n - 4));
    return n;
}

/* "#bundle", time tag 1 (immediately), and the four messages of a turn. */
static size_t buildDatagram(unsigned char* at) {
    size_t n = putString(at, "#bundle");
    n += putInt32(at + n, 0);
    n += putInt32(at + n, 1);
    n += putMessage(at + n, "/powermate/rotation", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/bounded", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/cyclic", ",f", 0.01f);
    n += putMessage(at + n, "/powermate/rotation/increment", ",", 0.0f);
    return n;
}

int main(int argc, char** argv) {
    int slice = -1;
    size_t capacity = 64;
    int unknown = 0;
    for (; argc > 1 && strncmp(argv[1], "--", 2) == 0; --argc, ++argv) {
        if (strncmp(argv[1], "--slice-ms=", 11) == 0)
            slice = atoi(argv[1] + 11);
        else if (strncmp(argv[1], "--read-events=", 14) == 0 && atoi(argv[1] + 14) > 0)
            capacity = (size_t)atoi(argv[1] + 14);
        else
            unknown = 1;
    }
    if (unknown || argc < 2 || argc > 3) {
        fprintf(stderr, "usage: baseline_relay [--slice-ms=N] [--read-events=N] "
                        "/dev/input/eventN [port]\n");
        return 2;
    }
    int const port = argc == 3 ? atoi(argv[2]) : 8000;

    unsigned char datagram[256];
    size_t const size = buildDatagram(datagram);

    int const node = open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (node < 0) {
        fprintf(stderr, "baseline_relay: %s: %s\n", argv[1], strerror(errno));
        return 1;
    }
    int const out = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((uint16_t)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (out < 0 || connect(out, (struct sockaddr*)&to, sizeof to) != 0) {
        fprintf(stderr, "baseline_relay: socket: %s\n", strerror(errno));
        return 1;
    }

    struct input_event* const events = calloc(capacity, sizeof(struct input_event));
    if (!events)
        return 1;
    struct pollfd watched = {node, POLLIN, 0};
    for (;;) {
        int const ready = poll(&watched, 1, slice);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return 1;
        if (ready == 0)
            continue; /* an idle slice */
        ssize_t const got = read(node, events, capacity * sizeof events[0]);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return 0; /* gone */
        size_t const count = (size_t)got / sizeof events[0];
        for (size_t i = 0; i < count; ++i)
            if (events[i].type == EV_SYN && events[i].code == SYN_REPORT)
                (void)send(out, datagram, size, 0); /* dropped when nobody listens */
    }
}
